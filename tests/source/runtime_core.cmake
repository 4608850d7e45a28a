# Tests of the runtime core and the FMI 2.0 layer, with the hand-written test
# model built as a unit (loaded through the test host) and in-process.
fmu_add_unit(fmu_test_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_model.cpp LAYERS fmu_runtime_fmi2)
target_include_directories(fmu_test_model PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(TARGET fmu_runtime_cosim)
  fmu_add_unit(fmu_test_model_cosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_model.cpp)
  target_include_directories(fmu_test_model_cosim PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()

# The runtime with the test model linked into the test program itself.
add_library(runtime_core_test_model OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_model.cpp)
target_include_directories(runtime_core_test_model PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(runtime_core_test_model PUBLIC fmu_runtime_fmi2 fmu_runtime_core)
fmu_runtime_options(runtime_core_test_model)

function(runtime_core_test name)
  if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
    return()
  endif()
  add_executable(runtime_core_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_include_directories(runtime_core_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(runtime_core_${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main Threads::Threads
    ${CMAKE_DL_LIBS})
  add_dependencies(runtime_core_${name} fmu_test_model)
  target_compile_definitions(runtime_core_${name} PRIVATE TEST_MODEL_UNIT="$<TARGET_FILE:fmu_test_model>")
  if(TARGET fmu_test_model_cosim)
    add_dependencies(runtime_core_${name} fmu_test_model_cosim)
    target_compile_definitions(runtime_core_${name} PRIVATE
      TEST_MODEL_COSIM_UNIT="$<TARGET_FILE:fmu_test_model_cosim>")
  endif()
  add_test(NAME runtime_core_${name} COMMAND runtime_core_${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

runtime_core_test(fmi2_lifecycle_test fmu_runtime_core)
runtime_core_test(fmi2_values_test fmu_runtime_core)
runtime_core_test(fmi2_events_test fmu_runtime_core)
runtime_core_test(fmi2_logging_test runtime_core_test_model)
runtime_core_test(model_driver_test runtime_core_test_model)
runtime_core_test(model_events_test runtime_core_test_model)
runtime_core_test(matrixop_test runtime_core_test_model)
runtime_core_test(runtime_utilities_test runtime_core_test_model)
runtime_core_test(fmi2_handle_checks_test fmu_runtime_core)
