# The fuzz targets of the workstation tools: the camera description parser and
# the group store reader. Built and registered as the module's targets are:
# libFuzzer binaries with VANTREL_BUILD_FUZZ, else the corpus replay under
# CTest's "fuzz-corpus" label. Their sources are compiled in, so that libFuzzer
# sees their coverage.
set(fuzz_description_host_sources
    ${PROJECT_SOURCE_DIR}/host/description/camera_description.cpp
    ${PROJECT_SOURCE_DIR}/host/description/scene_description.cpp
    ${PROJECT_SOURCE_DIR}/host/description/regular_file.cpp
    ${PROJECT_SOURCE_DIR}/host/camsim/motion.cpp
    ${PROJECT_SOURCE_DIR}/host/platform/camera_standins.cpp
    ${PROJECT_SOURCE_DIR}/host/platform/standins.cpp
    ${PROJECT_SOURCE_DIR}/host/platform/group_store_attach.cpp
    ${PROJECT_SOURCE_DIR}/host/platform/group_store_shm.cpp)
set(fuzz_store_host_sources ${PROJECT_SOURCE_DIR}/host/platform/group_store_shm.cpp)

foreach(name description store)
    set(target fuzz_${name})
    add_executable(${target} fuzz_${name}.cpp ${fuzz_${name}_host_sources})
    target_include_directories(${target} PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
        ${PROJECT_SOURCE_DIR}/host/platform ${PROJECT_SOURCE_DIR}/host/description
        ${PROJECT_SOURCE_DIR}/host/camsim ${PROJECT_SOURCE_DIR}/host/services)
    target_link_libraries(${target} PRIVATE vantrel_base)
    vantrel_warnings(${target})
    if(VANTREL_BUILD_FUZZ)
        set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -fno-omit-frame-pointer)
        target_compile_options(${target} PRIVATE ${flags})
        target_link_options(${target} PRIVATE ${flags})
    endif()
    vantrel_fuzz_corpus_test(${name} ${target})
endforeach()
