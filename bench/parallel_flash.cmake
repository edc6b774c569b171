# Four terminal flashes in parallel against one alone, with the real program
# (bench/parallel_flash_bench.cpp). Kept out of bench/CMakeLists.txt while
# that file is being reorganised; it belongs beside the other benchmarks.
add_executable(vf-parallel-flash-bench ${PROJECT_SOURCE_DIR}/bench/parallel_flash_bench.cpp)
target_link_libraries(vf-parallel-flash-bench PRIVATE vfsim)
target_include_directories(vf-parallel-flash-bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(vf-parallel-flash-bench PRIVATE VF_FLASH_PROGRAM="$<TARGET_FILE:vintrelle-flash>")
add_dependencies(vf-parallel-flash-bench vintrelle-flash)
