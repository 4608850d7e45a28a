# FMI 1.0 layer (Model Exchange and Co-Simulation in one library). Its
# exports carry the unit's model identifier as prefix, so they are generated
# per unit from fmi1_exports.cpp.in: a unit names this layer in fmu_add_unit
# (LAYERS fmu_runtime_fmi1 [MODEL_IDENTIFIER <id>]; default: the unit's name).
set(FMU_FMI1_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "FMI 1.0 layer sources")

add_library(fmu_runtime_fmi1 STATIC
  ${FMU_FMI1_DIR}/fmi1_instance.cpp
  ${FMU_FMI1_DIR}/fmi1_values.cpp
  ${FMU_FMI1_DIR}/fmi1_model_exchange.cpp
  ${FMU_FMI1_DIR}/fmi1_cosim.cpp)
target_include_directories(fmu_runtime_fmi1 PUBLIC ${FMU_FMI1_DIR})
target_link_libraries(fmu_runtime_fmi1 PUBLIC fmu_runtime_cosim fmu_runtime_results fmu_runtime_core)
fmu_runtime_options(fmu_runtime_fmi1)

# The 39 FMI 1.0 functions every FMI 1.0 unit exports under its prefix.
set(FMU_FMI1_FUNCTIONS
  fmiGetVersion fmiSetDebugLogging fmiGetReal fmiGetInteger fmiGetBoolean fmiGetString fmiSetReal
  fmiSetInteger fmiSetBoolean fmiSetString fmiGetModelTypesPlatform fmiInstantiateModel fmiFreeModelInstance
  fmiSetTime fmiSetContinuousStates fmiInitialize fmiEventUpdate fmiTerminate fmiGetStateValueReferences
  fmiGetNominalContinuousStates fmiCompletedIntegratorStep fmiGetDerivatives fmiGetEventIndicators
  fmiGetContinuousStates fmiGetTypesPlatform fmiInstantiateSlave fmiFreeSlaveInstance fmiInitializeSlave
  fmiTerminateSlave fmiResetSlave fmiSetRealInputDerivatives fmiGetRealOutputDerivatives fmiDoStep
  fmiCancelStep fmiGetStatus fmiGetRealStatus fmiGetIntegerStatus fmiGetBooleanStatus fmiGetStringStatus
  CACHE INTERNAL "FMI 1.0 functions")

# fmu_fmi1_unit_exports(<id> <sources-var> <exports-var>): writes the prefixed
# exports of model identifier <id> and appends the file and the export names.
function(fmu_fmi1_unit_exports id sources_var exports_var)
  set(FMI1_ID ${id})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${id}_fmi1_exports.cpp)
  configure_file(${FMU_FMI1_DIR}/fmi1_exports.cpp.in ${file} @ONLY)
  set(names "")
  foreach(function ${FMU_FMI1_FUNCTIONS})
    list(APPEND names ${id}_${function})
  endforeach()
  list(APPEND names setTimerCounterCB)
  set(${sources_var} ${${sources_var}} ${file} PARENT_SCOPE)
  set(${exports_var} ${names} PARENT_SCOPE)
endfunction()
