# Defaults of the update server's address and account. The file zub_zev15.conf in the
# updater folder (section SERVER: URL, HTTP_USER, HTTP_PASS, CA_FILE, PUBLIC_KEY) overrides them key by key.
set(ZUB_UPDATE_URL "https://update.zub-belegix.de/zub_15/" CACHE STRING "Base URL of the update server, ending in /")
set(ZUB_UPDATE_USER "zubupdate" CACHE STRING "Account of the update server")
set(ZUB_UPDATE_PASS "pQ7#mZ2x" CACHE STRING "Password of the update server account")
set(ZUB_VENDOR_NAME "JEL Software" CACHE STRING "Vendor name shown at the end of the window title")
# Publisher keys that the update catalogue must be signed with: Base64 texts of raw 32-byte Ed25519
# public keys, separated by commas. Empty: catalogues are read without looking at signatures.
# The product (and its channel) this build serves: a signed catalogue must name it in [MAIN] PRODUCT=, so that a
# catalogue the publisher signed for another product or channel is refused. zub_zev15.conf [SERVER] PRODUCT
# overrides it; zub_catalogue writes it into the catalogues it signs.
set(ZUB_PRODUCT "ZUB-BELEGIX-15" CACHE STRING "Product and channel a signed catalogue must name ([MAIN] PRODUCT)")
set(ZUB_PUBLIC_KEY "" CACHE STRING "Ed25519 public keys (Base64, comma-separated) of the catalogue's publisher")
