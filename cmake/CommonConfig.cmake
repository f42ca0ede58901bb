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
