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

# The live page's point messages: page_server.cpp compiled in, for its
# coverage; the rest of the HTTP side comes from its library.
if(TARGET vantrel_http)
    pkg_check_modules(JSON_GLIB REQUIRED IMPORTED_TARGET json-glib-1.0)
    add_executable(fuzz_point fuzz_point.cpp ${PROJECT_SOURCE_DIR}/host/scene/page_server.cpp)
    target_include_directories(fuzz_point PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(fuzz_point PRIVATE vantrel_http PkgConfig::JSON_GLIB)
    vantrel_warnings(fuzz_point)
    if(VANTREL_BUILD_FUZZ)
        set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -fno-omit-frame-pointer)
        target_compile_options(fuzz_point PRIVATE ${flags})
        target_link_options(fuzz_point PRIVATE ${flags})
    endif()
    vantrel_fuzz_corpus_test(point fuzz_point)
endif()
