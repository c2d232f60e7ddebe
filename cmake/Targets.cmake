# vantrel_write_targets(FILE): every target this build defines, one name a line, for the
# layout test's check that doc/architecture.md names each one.
function(vantrel_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        vantrel_collect_targets(${sub} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vantrel_write_targets file)
    vantrel_collect_targets(${PROJECT_SOURCE_DIR} targets)
    list(SORT targets)
    list(JOIN targets "\n" text)
    file(WRITE ${file} "${text}\n")
endfunction()
