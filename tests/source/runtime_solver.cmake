# Tests of the linear-system solver, delay buffers, the matrix-file writer and
# result generation.
add_library(solver_empty_model OBJECT ${CMAKE_CURRENT_LIST_DIR}/empty_model.cpp)
target_link_libraries(solver_empty_model PRIVATE fmu_runtime_core)

function(solver_test name)
  add_executable(solver_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_include_directories(solver_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(solver_${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME solver_${name} COMMAND solver_${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

solver_test(linear_solver_test fmu_runtime_linsys solver_empty_model)
solver_test(amat_writer_test fmu_runtime_amat solver_empty_model)
solver_test(delay_buffers_test fmu_runtime_delays solver_empty_model)
solver_test(result_generation_test fmu_runtime_results fmu_runtime_amat fmu_runtime_fmi2 solver_empty_model)

# A unit of the core's test model that carries result generation, driven
# through the test host.
if(COMMAND fmu_add_unit AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_model.cpp)
  fmu_add_unit(solver_results_unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_model.cpp
    LAYERS fmu_runtime_fmi2)
  target_include_directories(solver_results_unit PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  solver_test(result_unit_test fmu_runtime_core ${CMAKE_DL_LIBS})
  add_dependencies(solver_result_unit_test solver_results_unit)
  target_compile_definitions(solver_result_unit_test PRIVATE RESULT_UNIT="$<TARGET_FILE:solver_results_unit>")
endif()

# The same test on a unit built with the default layers: every unit carries
# result generation.
if(TARGET fmu_test_model_cosim AND TARGET solver_result_unit_test)
  add_executable(solver_result_default_unit_test ${CMAKE_CURRENT_LIST_DIR}/result_unit_test.cpp)
  target_include_directories(solver_result_default_unit_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(solver_result_default_unit_test PRIVATE fmu_runtime_core ${CMAKE_DL_LIBS} GTest::gtest
    GTest::gtest_main Threads::Threads)
  add_dependencies(solver_result_default_unit_test fmu_test_model_cosim)
  target_compile_definitions(solver_result_default_unit_test PRIVATE
    RESULT_UNIT="$<TARGET_FILE:fmu_test_model_cosim>")
  add_test(NAME solver_result_default_unit_test COMMAND solver_result_default_unit_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
