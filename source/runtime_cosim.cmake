# Co-simulation over CVODE and FMU state snapshots: the integrator, the step,
# input and output derivatives and status queries. The FMI layers export them.
set(FMU_COSIM_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(fmu_runtime_cosim STATIC
  ${FMU_COSIM_DIR}/cvode_step_hook.cpp
  ${FMU_COSIM_DIR}/cosim_setup.cpp
  ${FMU_COSIM_DIR}/cosim_callbacks.cpp
  ${FMU_COSIM_DIR}/cosim_integrate.cpp
  ${FMU_COSIM_DIR}/cosim_step.cpp
  ${FMU_COSIM_DIR}/cosim_derivatives.cpp
  ${FMU_COSIM_DIR}/cosim_status.cpp
  ${FMU_COSIM_DIR}/cosim_snapshot.cpp
  ${FMU_COSIM_DIR}/fmu_state_snapshots.cpp)
target_include_directories(fmu_runtime_cosim PUBLIC ${FMU_COSIM_DIR})
target_link_libraries(fmu_runtime_cosim PUBLIC fmu_runtime_core tessera_dep_cvode)
fmu_runtime_options(fmu_runtime_cosim)
