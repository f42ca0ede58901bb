# Where a package puts the product, the updater's installer and its rollback program. The window
# starts each under its path (the polkit actions name them), and their default updater folder is the
# installation folder, so all are fixed at build time.
set(ZUB_INSTALL_FOLDER "/opt/zub-belegix" CACHE PATH "Installation folder of ZUB-Belegix (holds the updater)")
set(ZUB_LIBEXEC_FOLDER "/usr/libexec/zub-belegix" CACHE PATH "Folder of the updater's installer program")
set(ZUB_INSTALLER_PATH "${ZUB_LIBEXEC_FOLDER}/zub_zev15-install")
set(ZUB_ROLLBACK_PATH "${ZUB_LIBEXEC_FOLDER}/zub_zev15-rollback")
# Further installations that the installer serves with administrator rights, one folder a line; the
# file counts only while root alone may change it. The test builds name their own (CMakePresets.json).
set(ZUB_INSTALLATIONS_FILE "/etc/zub-belegix/installations" CACHE FILEPATH
    "File where an administrator registers installations the installer serves")
# Where the update service (packaging/zub-zev15-update.service.in) leaves status.json, what its last
# run did, for the seats' notices (zub_zev15 --notify) to read: its state folder, readable by all.
set(ZUB_STATUS_FOLDER "/var/lib/zub-zev15" CACHE PATH "Folder of the update service's status file")
# The seat's machine id, which places it in the stages of a release (updater/catalogue/rollout_turn.h).
# The test builds name a file their tests write (CMakePresets.json).
set(ZUB_MACHINE_ID_FILE "/etc/machine-id" CACHE FILEPATH "File holding the seat's machine id")
# The updater's private libraries: the window's module, which the program opens only when it shows
# the window (updater/window_module.cpp), so that the command line, the service and the notices
# never load the GUI libraries. The program looks for it beside its own real file first (the build
# tree; a copy of the program that brings its module), then here; never where a variable says.
# Debian's folder for a package's private libraries of this architecture (not one that ldconfig
# searches, nor whose parent is: the package's scripts then call no ldconfig).
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(zub_private_libraries "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/zub-belegix")
else()
    set(zub_private_libraries "/usr/libexec/zub-belegix/lib")
endif()
set(ZUB_PRIVATE_LIBRARY_FOLDER "${zub_private_libraries}" CACHE PATH "Folder of the updater's private libraries")
set(ZUB_WINDOW_MODULE_NAME "zub_zev15-window.so")
