# Tests of co-simulation over CVODE and FMU state snapshots, with a small
# model of their own built as a unit and loaded through the test host.
fmu_add_unit(cosim_test_unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/cosim_test_model.cpp)
target_include_directories(cosim_test_unit PRIVATE ${CMAKE_CURRENT_LIST_DIR})
fmu_add_unit(cosim_test_unit_dense SOURCES ${CMAKE_CURRENT_LIST_DIR}/cosim_test_model.cpp)
target_include_directories(cosim_test_unit_dense PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(cosim_test_unit_dense PRIVATE COSIM_TEST_DENSE_JACOBIAN)

function(runtime_cosim_test name)
  add_executable(runtime_cosim_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_include_directories(runtime_cosim_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(runtime_cosim_${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(runtime_cosim_${name} cosim_test_unit cosim_test_unit_dense)
  target_compile_definitions(runtime_cosim_${name} PRIVATE COSIM_TEST_UNIT="$<TARGET_FILE:cosim_test_unit>"
    COSIM_TEST_UNIT_DENSE="$<TARGET_FILE:cosim_test_unit_dense>")
  add_test(NAME runtime_cosim_${name} COMMAND runtime_cosim_${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

runtime_cosim_test(cvode_step_hook_test fmu_runtime_cosim)
runtime_cosim_test(cosim_do_step_test fmu_runtime_core tessera_dep_cvode)
runtime_cosim_test(fmu_state_snapshot_test fmu_runtime_core)
runtime_cosim_test(cosim_host_order_test fmu_runtime_core)
