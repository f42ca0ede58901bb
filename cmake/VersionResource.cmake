# Version resource of our programs. Linux has no version resources of its own, so the build embeds a
# Windows VS_VERSIONINFO block, made from the project version, into the ELF section ".version_info" of a
# program; platform/version_resource.cpp reads it back (TJELBase::GetFileInfo, the window title).
#
#   zub_embed_version_resource(<target> [DESCRIPTION <text>] [INTERNAL_NAME <name>])
#
# The generated source is added to the target itself: an object in a static library would be dropped by
# the linker, since nothing refers to it.

# The generator runs on the build machine; it needs nothing but the standard library.
add_executable(zub_version_resource_gen ${CMAKE_CURRENT_LIST_DIR}/../platform/tools/version_resource_gen.cpp)
target_include_directories(zub_version_resource_gen PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_features(zub_version_resource_gen PRIVATE cxx_std_20)

set(ZUB_PRODUCT_NAME "ZUB-Belegix" CACHE STRING "Product name in the version resource of our programs")
set(ZUB_FILE_DESCRIPTION "ZUB-Belegix Onlineupdate" CACHE STRING "Default file description in the version resource")

function(zub_embed_version_resource target)
    cmake_parse_arguments(ARG "" "DESCRIPTION;INTERNAL_NAME" "" ${ARGN})
    if(NOT ARG_DESCRIPTION)
        set(ARG_DESCRIPTION "${ZUB_FILE_DESCRIPTION}")
    endif()
    if(NOT ARG_INTERNAL_NAME)
        set(ARG_INTERNAL_NAME "$<TARGET_FILE_BASE_NAME:${target}>")
    endif()

    set(version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")
    set(output "${CMAKE_BINARY_DIR}/generated/version_resource/${target}_version_info.cpp")

    # Translation German (0x0407), code page 1252 (0x04E4); an application (file type 1), release build
    # (flags 0 under the mask 0x3F).
    add_custom_command(
        OUTPUT "${output}"
        COMMAND zub_version_resource_gen
            --output "${output}"
            --file-version "${version}"
            --product-version "${version}"
            --file-type 1
            --file-subtype 0
            --flags-mask 0x3F
            --flags 0
            --language 0x0407
            --codepage 0x04E4
            --string "CompanyName=${ZUB_VENDOR_NAME}"
            --string "FileDescription=${ARG_DESCRIPTION}"
            --string "FileVersion=${version}"
            --string "InternalName=${ARG_INTERNAL_NAME}"
            --string "LegalCopyright=(c) ${ZUB_VENDOR_NAME}"
            --string "OriginalFilename=${ARG_INTERNAL_NAME}"
            --string "ProductName=${ZUB_PRODUCT_NAME}"
            --string "ProductVersion=${version}"
        DEPENDS zub_version_resource_gen
        COMMENT "Generating the version resource of ${target}"
        VERBATIM)
    # A target of its own carries the rule, so that the function also works on targets of other directories.
    add_custom_target(${target}_version_resource DEPENDS "${output}")
    set_source_files_properties("${output}" PROPERTIES GENERATED TRUE)
    target_sources(${target} PRIVATE "${output}")
    add_dependencies(${target} ${target}_version_resource)
endfunction()

# The file information tests read the version resource of their own program, so it gets one as well.
# Deferred to the end of the top directory, when the test targets exist.
function(_zub_embed_version_resource_into_tests)
    if(TARGET jel_file_info_test)
        zub_embed_version_resource(jel_file_info_test)
        target_compile_definitions(jel_file_info_test PRIVATE ZUB_PROJECT_VERSION="${PROJECT_VERSION}")
    endif()
endfunction()
cmake_language(DEFER CALL _zub_embed_version_resource_into_tests)
