# Where a package puts the product and the updater's installer. The window starts the installer
# under this path (the polkit action names it), and the installer's default updater folder is the
# installation folder, so both are fixed at build time.
set(ZUB_INSTALL_FOLDER "/opt/zub-belegix" CACHE PATH "Installation folder of ZUB-Belegix (holds the updater)")
set(ZUB_LIBEXEC_FOLDER "/usr/libexec/zub-belegix" CACHE PATH "Folder of the updater's installer program")
set(ZUB_INSTALLER_PATH "${ZUB_LIBEXEC_FOLDER}/zub_zev15-install")
# Further installations that the installer serves with administrator rights, one folder a line; the
# file counts only while root alone may change it. The test builds name their own (CMakePresets.json).
set(ZUB_INSTALLATIONS_FILE "/etc/zub-belegix/installations" CACHE FILEPATH
    "File where an administrator registers installations the installer serves")
