# Co-simulation over CVODE and FMU state snapshots.
set(FMU_RUNTIME_COSIM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cvode_step_hook.cpp
)
add_library(fmu_runtime_cosim STATIC ${FMU_RUNTIME_COSIM_SOURCES})
set_target_properties(fmu_runtime_cosim PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(fmu_runtime_cosim PRIVATE -ffp-contract=off -fno-fast-math)
target_include_directories(fmu_runtime_cosim PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(fmu_runtime_cosim PUBLIC tessera_dep_cvode)
