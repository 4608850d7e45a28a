# Tests of the older FMI 1.0 Model Exchange layer around the hand-written test
# model, built as a unit of that layer (prefix fmu_test_model_me).
if(TARGET fmu_runtime_fmi1_me)
  fmu_fmi1_me_export_names(fmu_test_model_me test_model_me_exports)
  fmu_add_unit(fmu_test_model_me
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_model.cpp ${FMU_FMI1_ME_EXPORTS_SOURCE}
    LAYERS fmu_runtime_fmi1_me
    EXPORTS ${test_model_me_exports} setTimerCounterCB)
  target_include_directories(fmu_test_model_me PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(fmu_test_model_me PRIVATE FMI1_ME_PREFIX=fmu_test_model_me FMI1_ME_GENERATION=2012)

  add_executable(runtime_fmi1_me_layer_test ${CMAKE_CURRENT_LIST_DIR}/fmi1_me_layer_test.cpp)
  target_include_directories(runtime_fmi1_me_layer_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
    ${PROJECT_SOURCE_DIR}/source)
  target_link_libraries(runtime_fmi1_me_layer_test PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(runtime_fmi1_me_layer_test fmu_test_model_me)
  target_compile_definitions(runtime_fmi1_me_layer_test PRIVATE
    TEST_MODEL_ME_UNIT="$<TARGET_FILE:fmu_test_model_me>")
  add_test(NAME runtime_fmi1_me_layer_test COMMAND runtime_fmi1_me_layer_test)
  set_tests_properties(runtime_fmi1_me_layer_test PROPERTIES TIMEOUT 600)
endif()
