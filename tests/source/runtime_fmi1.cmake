# Tests of the FMI 1.0 layer: the co-simulation test model built as an FMI
# 1.0 unit (prefix cosim_fmi1), driven through the FMI 1.0 test host.
fmu_add_unit(cosim_fmi1 SOURCES ${CMAKE_CURRENT_LIST_DIR}/cosim_test_model.cpp LAYERS fmu_runtime_fmi1)
target_include_directories(cosim_fmi1 PRIVATE ${CMAKE_CURRENT_LIST_DIR})

function(runtime_fmi1_test name)
  add_executable(runtime_fmi1_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_include_directories(runtime_fmi1_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/source)
  target_link_libraries(runtime_fmi1_${name} PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(runtime_fmi1_${name} cosim_fmi1)
  target_compile_definitions(runtime_fmi1_${name} PRIVATE COSIM_FMI1_UNIT="$<TARGET_FILE:cosim_fmi1>")
  add_test(NAME runtime_fmi1_${name} COMMAND runtime_fmi1_${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

runtime_fmi1_test(fmi1_model_exchange_test)
runtime_fmi1_test(fmi1_cosim_test)
