# Tests of the co-simulation integrator and FMU state snapshots.
foreach(name cvode_step_hook_test)
  add_executable(cosim_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(cosim_${name} PRIVATE fmu_runtime_cosim GTest::gtest GTest::gtest_main)
  add_test(NAME cosim_${name} COMMAND cosim_${name})
endforeach()
