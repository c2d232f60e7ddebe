# Warnings.cmake - the warning set every target of the project builds with
set(VANTREL_WARNINGS
    -Wall -Wextra -Werror -Wshadow -Wmissing-declarations -Wnon-virtual-dtor
    -Wundef -Wcast-align -Wformat=2 -Wvla)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "arm|aarch64")
    # The ARM compilers note ABI changes of older GCC releases as warnings.
    list(APPEND VANTREL_WARNINGS -Wno-psabi)
endif()

function(vantrel_warnings target)
    target_compile_options(${target} PRIVATE ${VANTREL_WARNINGS})
endfunction()
