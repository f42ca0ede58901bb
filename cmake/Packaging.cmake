# Install rules and the Debian package (CPack).
#
#   cmake --build build --target package      -> build/zub-zev15_<version>_<arch>.deb
#   scripts/package.sh                         release build, package and lintian check
#
# Layout on the target machine:
#   ${ZUB_INSTALL_FOLDER}/zub_zev15                   the program, in the product's installation folder,
#                                                     where it finds ZUB15.cfg and the catalogue copy
#   /usr/bin/zub_zev15                                link to it, for the menu entry and the shell
#   ${ZUB_LIBEXEC_FOLDER}/zub_zev15-install           the installer that does a run's file work
#   ${ZUB_LIBEXEC_FOLDER}/zub_zev15-rollback          the program that takes back a confirmed run
#   ${ZUB_PRIVATE_LIBRARY_FOLDER}/zub_zev15-window.so the window's module, which the program opens
#                                                     only to show the window
#   /usr/share/polkit-1/actions/<id>.policy           the polkit actions that authorise the two
#   /usr/share/applications, icons, metainfo, man1    desktop integration and documentation
#   /usr/lib/systemd/system/zub-zev15-update.{service,timer}   unattended daily update, not enabled
#   /usr/lib/systemd/user/zub-zev15-notify.{service,timer}     the seats' notices, not enabled
#   ${ZUB_INSTALL_FOLDER}/zub_zev15.trust             the publisher's trust file, where the build names one
set(ZUB_APP_ID "de.zub_belegix.zub_zev15")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(zub_package_dir ${PROJECT_SOURCE_DIR}/packaging)
set(zub_generated_dir ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS zub_zev15 RUNTIME DESTINATION ${ZUB_INSTALL_FOLDER})

# The publisher's trust file (zub_catalogue trust-init): its root keys may rotate the catalogue keys
# on every seat. Shipped beside the program as zub_zev15.trust, root's and readable by all; without
# one the seats go by PUBLIC_KEY of zub_zev15.conf.
set(ZUB_TRUST_FILE "" CACHE FILEPATH "Trust file the package ships as zub_zev15.trust (zub_catalogue trust-init); empty: none")
if(ZUB_TRUST_FILE)
    if(NOT EXISTS "${ZUB_TRUST_FILE}" OR IS_DIRECTORY "${ZUB_TRUST_FILE}")
        message(FATAL_ERROR "ZUB_TRUST_FILE names no file: ${ZUB_TRUST_FILE}")
    endif()
    file(READ "${ZUB_TRUST_FILE}" zub_trust_text LIMIT 65536)
    if(NOT zub_trust_text MATCHES "\\[TRUST\\]" OR NOT zub_trust_text MATCHES "VERSION=")
        message(FATAL_ERROR "ZUB_TRUST_FILE is no trust file (no [TRUST] section with VERSION): ${ZUB_TRUST_FILE}")
    endif()
    install(FILES "${ZUB_TRUST_FILE}" DESTINATION ${ZUB_INSTALL_FOLDER} RENAME zub_zev15.trust
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
install(TARGETS zub_zev15-install zub_zev15-rollback RUNTIME DESTINATION ${ZUB_LIBEXEC_FOLDER}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# A module that only the program opens: read-only like any shared library.
install(TARGETS zub_zev15-window LIBRARY DESTINATION ${ZUB_PRIVATE_LIBRARY_FOLDER}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY ${zub_generated_dir})
file(CREATE_LINK ${ZUB_INSTALL_FOLDER}/zub_zev15 ${zub_generated_dir}/zub_zev15 SYMBOLIC)
install(FILES ${zub_generated_dir}/zub_zev15 DESTINATION /usr/bin)

configure_file(${zub_package_dir}/${ZUB_APP_ID}.policy.in ${zub_generated_dir}/${ZUB_APP_ID}.policy @ONLY)
install(FILES ${zub_generated_dir}/${ZUB_APP_ID}.policy DESTINATION /usr/share/polkit-1/actions)
install(FILES ${zub_package_dir}/${ZUB_APP_ID}.desktop DESTINATION /usr/share/applications)
# The timer and its service ship installed but not enabled: an administrator decides.
configure_file(${zub_package_dir}/zub-zev15-update.service.in ${zub_generated_dir}/zub-zev15-update.service @ONLY)
install(FILES ${zub_generated_dir}/zub-zev15-update.service ${zub_package_dir}/zub-zev15-update.timer
        DESTINATION /usr/lib/systemd/system)
# The seats' notices run in each user's session: user units, enabled for all users by an administrator
# (systemctl --global enable zub-zev15-notify.timer).
configure_file(${zub_package_dir}/zub-zev15-notify.service.in ${zub_generated_dir}/zub-zev15-notify.service @ONLY)
install(FILES ${zub_generated_dir}/zub-zev15-notify.service ${zub_package_dir}/zub-zev15-notify.timer
        DESTINATION /usr/lib/systemd/user)
install(FILES ${zub_package_dir}/${ZUB_APP_ID}.metainfo.xml DESTINATION /usr/share/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/updater/resources/images/internet-download.svg
        DESTINATION /usr/share/icons/hicolor/scalable/apps RENAME ${ZUB_APP_ID}.svg)

# Manual page and changelog go in compressed, reproducibly (no name, no time stamp in the gzip header).
zub_require_program(ZUB_GZIP gzip gzip)
configure_file(${zub_package_dir}/zub_zev15.1 ${zub_generated_dir}/zub_zev15.1 @ONLY)
add_custom_command(
    OUTPUT ${zub_generated_dir}/zub_zev15.1.gz ${zub_generated_dir}/changelog.gz
    COMMAND ${ZUB_GZIP} -9nc ${zub_generated_dir}/zub_zev15.1 > ${zub_generated_dir}/zub_zev15.1.gz
    COMMAND ${ZUB_GZIP} -9nc ${zub_package_dir}/changelog > ${zub_generated_dir}/changelog.gz
    DEPENDS ${zub_generated_dir}/zub_zev15.1 ${zub_package_dir}/changelog
    VERBATIM)
add_custom_target(zub_package_docs ALL DEPENDS ${zub_generated_dir}/zub_zev15.1.gz ${zub_generated_dir}/changelog.gz)
# Everything the package installs, built by scripts/package.sh (and nothing else).
add_custom_target(zub_package_contents DEPENDS zub_zev15 zub_zev15-window zub_zev15-install zub_zev15-rollback zub_package_docs)
install(FILES ${zub_generated_dir}/zub_zev15.1.gz DESTINATION /usr/share/man/man1)
install(FILES ${zub_package_dir}/copyright ${zub_generated_dir}/changelog.gz DESTINATION /usr/share/doc/zub-zev15)
install(FILES ${zub_package_dir}/lintian-overrides DESTINATION /usr/share/lintian/overrides RENAME zub-zev15)

# The package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zub-zev15)
set(CPACK_PACKAGE_VENDOR "${ZUB_VENDOR_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZUB_VENDOR_NAME} <support@zub-belegix.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "online updater of the ZUB-Belegix invoicing product")
# The extended description; CPack puts the summary in front of it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Compares the installed file versions of a ZUB-Belegix installation with the
versions that the update catalogue offers, downloads the chosen files over
HTTPS, keeps backups, puts the new files in place and records their versions.
The window runs as the user; the file work in a root-owned installation is
done by a small installer authorised through polkit, and taking back an
update by a second program that asks for an administrator every time.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.zub-belegix.de/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at the first download, so dpkg-shlibdeps cannot see it; pkexec starts the installer
# and the rollback program.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88), pkexec")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
