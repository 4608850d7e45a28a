# Small services that generated model code shares beyond the runtime core.
add_library(fmu_model_support STATIC ${CMAKE_CURRENT_LIST_DIR}/model_variable_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_string_store.cpp ${CMAKE_CURRENT_LIST_DIR}/model_sizes.cpp)
target_include_directories(fmu_model_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(fmu_model_support PRIVATE -fvisibility=hidden -ffp-contract=off -fno-fast-math)
target_link_libraries(fmu_model_support PUBLIC fmu_runtime_core)
