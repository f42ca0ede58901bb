# One place for the language standard, warnings and defines every target of ours shares.
add_library(zub_common INTERFACE)
target_compile_features(zub_common INTERFACE cxx_std_20)
target_compile_options(zub_common INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(zub_common INTERFACE
    QT_NO_KEYWORDS
    QT_NO_FOREACH)

# Sanitizer build: ASan + UBSan on every target of ours.
option(ZUB_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZUB_SANITIZE)
    target_compile_options(zub_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(zub_common INTERFACE -fsanitize=address,undefined)
endif()

# Debian's hardening flags on every target of ours, as dpkg-buildflags gives them with hardening=+all:
# the strong stack protector, the format checks, full RELRO and binding at load time (-z relro -z now);
# every program a position-independent executable. _FORTIFY_SOURCE needs optimisation, so only an
# optimised build gets it (release, package), and never one with the sanitizers, which check those
# functions their own way. Optimisation and debug information stay the build type's.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
zub_require_program(ZUB_DPKG_BUILDFLAGS dpkg-dev dpkg-buildflags)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT ZUB_SANITIZE)
    set(zub_optimised ON)
else()
    set(zub_optimised OFF)
endif()
function(zub_hardening_flags kind out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                "DEB_CFLAGS_MAINT_STRIP=-g -O2" "DEB_CXXFLAGS_MAINT_STRIP=-g -O2"
                ${ZUB_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${result}).")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(NOT zub_optimised)
        # Source paths as they are where a debugger looks for them; nothing to fortify.
        list(FILTER flags EXCLUDE REGEX "^-ffile-prefix-map=|^-D_FORTIFY_SOURCE=")
    endif()
    set(${out} ${flags} PARENT_SCOPE)
endfunction()
zub_hardening_flags(CPPFLAGS zub_cppflags)
zub_hardening_flags(CXXFLAGS zub_cxxflags)
zub_hardening_flags(LDFLAGS zub_ldflags)
foreach(required -fstack-protector-strong -Wl,-z,relro -Wl,-z,now)
    if(NOT required IN_LIST zub_cxxflags AND NOT required IN_LIST zub_ldflags)
        message(FATAL_ERROR "dpkg-buildflags with hardening=+all does not give ${required}.")
    endif()
endforeach()
if(zub_optimised AND NOT "-D_FORTIFY_SOURCE=2" IN_LIST zub_cppflags)
    message(FATAL_ERROR "dpkg-buildflags with hardening=+all does not give -D_FORTIFY_SOURCE=2.")
endif()
target_compile_options(zub_common INTERFACE ${zub_cppflags} ${zub_cxxflags})
target_link_options(zub_common INTERFACE ${zub_ldflags})
