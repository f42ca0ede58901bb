# Outside dependencies of everything that is built or tested. Each is looked up through one of these
# helpers, which stop the configure with the Debian package that brings it when it is missing: nothing
# is left out quietly. scripts/install_deps.sh installs every package named here, and the test
# install_deps_cover_build checks that it does.

function(zub_missing_dependency what debian_package)
    message(FATAL_ERROR
        "${what} is missing: install the Debian package ${debian_package} "
        "(scripts/install_deps.sh installs everything the build and the tests need).")
endfunction()

# zub_require_package(<Debian package> <find_package arguments>...)
#   find_package with the given arguments; a package (or any of its COMPONENTS) that is not found
#   stops the configure. A macro, so that the variables find_package sets stay with the caller.
macro(zub_require_package zub_debian_package zub_find_name)
    find_package(${zub_find_name} ${ARGN})
    if(NOT ${zub_find_name}_FOUND)
        set(zub_find_what ${zub_find_name} ${ARGN})
        list(JOIN zub_find_what " " zub_find_what)
        zub_missing_dependency("The CMake package \"${zub_find_what}\"" ${zub_debian_package})
    endif()
endmacro()

# zub_require_pkg_config(<Debian package> <target name> <pkg-config module>)
#   A library known only to pkg-config, as the imported target PkgConfig::<target name>.
function(zub_require_pkg_config debian_package target module)
    zub_require_package(pkg-config PkgConfig)
    pkg_check_modules(${target} QUIET IMPORTED_TARGET GLOBAL ${module})
    if(NOT ${target}_FOUND)
        zub_missing_dependency("The library ${module} (pkg-config)" ${debian_package})
    endif()
endfunction()

# zub_require_program(<variable> <Debian package> <program name>)
#   The full path of a program the build, the tests or the benchmarks run (also from /usr/sbin, which
#   is not in every user's PATH), kept in the cache variable.
function(zub_require_program variable debian_package program)
    find_program(${variable} NAMES ${program} PATHS /usr/sbin /sbin
        DOC "Program ${program} (Debian package ${debian_package})")
    if(NOT ${variable})
        zub_missing_dependency("The program ${program}" ${debian_package})
    endif()
endfunction()

# zub_require_qt_plugin(<Qt module> <plugin> <Debian package>), e.g. (Sql QSQLiteDriverPlugin ...)
#   A Qt plugin that the programs or the tests load at run time. Qt's CMake files describe every plugin
#   of a module, also those whose package is not installed, so the plugin's file itself must be there.
function(zub_require_qt_plugin module plugin debian_package)
    set(target Qt6::${plugin})
    if(NOT TARGET ${target})
        find_package(Qt6${plugin} CONFIG PATHS "${Qt6${module}_DIR}" NO_DEFAULT_PATH)
    endif()
    if(NOT TARGET ${target})
        zub_missing_dependency("The Qt plugin ${target}" ${debian_package})
    endif()
    foreach(property IMPORTED_LOCATION_NONE IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_RELWITHDEBINFO IMPORTED_LOCATION)
        get_target_property(location ${target} ${property})
        if(location)
            break()
        endif()
    endforeach()
    if(NOT location OR NOT EXISTS "${location}")
        zub_missing_dependency("The Qt plugin ${target} (${location})" ${debian_package})
    endif()
    set(ZUB_QT_PLUGIN_${plugin} "${location}" CACHE FILEPATH "Qt plugin ${target} (Debian package ${debian_package})" FORCE)
endfunction()

# zub_require_file(<variable> <Debian package> <path>)
#   A data file that code under test reads at run time.
function(zub_require_file variable debian_package path)
    if(NOT EXISTS "${path}")
        zub_missing_dependency("The file ${path}" ${debian_package})
    endif()
    set(${variable} "${path}" CACHE FILEPATH "${path} (Debian package ${debian_package})" FORCE)
endfunction()
