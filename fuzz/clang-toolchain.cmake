# The compiler of the fuzz build: clang 16, whose libFuzzer runtime is libclang-rt-16-dev.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
# libstdc++ 12 offers <expected> only to compilers that announce the complete C++20 concepts;
# clang 16 has the conditionally trivial special members it needs but announces them only from
# clang 19. Every object gets coverage instrumentation; the fuzz targets add the fuzzer's main.
set(CMAKE_CXX_FLAGS_INIT "-D__cpp_concepts=202002L -Wno-macro-redefined -fsanitize=fuzzer-no-link")
set(CMAKE_C_FLAGS_INIT "-fsanitize=fuzzer-no-link")
