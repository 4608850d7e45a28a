# The older FMI 1.0 Model Exchange layer: instance, value access, model calls
# and the "dsres.mat" result logger with the declaration passes over a model's
# variable table. Host logging and model messages are the runtime's, switched
# to this generation by the layer. A unit compiles fmi1_me_exports.cpp itself
# (see fmu_fmi1_me_export_names) and passes the layer to fmu_add_unit.
set(FMU_FMI1_ME_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(fmu_runtime_fmi1_me STATIC
  ${FMU_FMI1_ME_DIR}/fmi1_me_instance.cpp
  ${FMU_FMI1_ME_DIR}/fmi1_me_values.cpp
  ${FMU_FMI1_ME_DIR}/fmi1_me_model_calls.cpp
  ${FMU_FMI1_ME_DIR}/fmi1_me_results.cpp
  ${FMU_FMI1_ME_DIR}/model_variable_table.cpp)
target_include_directories(fmu_runtime_fmi1_me PUBLIC ${FMU_FMI1_ME_DIR})
target_link_libraries(fmu_runtime_fmi1_me PUBLIC fmu_runtime_amat fmu_runtime_core)
fmu_runtime_options(fmu_runtime_fmi1_me)

set(FMU_FMI1_ME_EXPORTS_SOURCE ${FMU_FMI1_ME_DIR}/fmi1_me_exports.cpp CACHE INTERNAL "")

# fmu_fmi1_me_export_names(<unit> <out-var>): the prefixed export names of <unit>.
# The unit lists ${FMU_FMI1_ME_EXPORTS_SOURCE} in its sources and defines
# FMI1_ME_PREFIX=<unit> and FMI1_ME_GENERATION=<2011|2012> for it.
function(fmu_fmi1_me_export_names unit out)
  set(names fmiGetModelTypesPlatform fmiGetVersion fmiInstantiateModel fmiFreeModelInstance fmiSetDebugLogging
    fmiSetTime fmiSetContinuousStates fmiCompletedIntegratorStep fmiSetReal fmiSetInteger fmiSetBoolean
    fmiSetString fmiInitialize fmiGetDerivatives fmiGetEventIndicators fmiGetReal fmiGetInteger fmiGetBoolean
    fmiGetString fmiEventUpdate fmiGetContinuousStates fmiGetNominalContinuousStates fmiGetStateValueReferences
    fmiTerminate)
  list(TRANSFORM names PREPEND ${unit}_)
  set(${out} ${names} PARENT_SCOPE)
endfunction()
