# Vitrova as a desktop program: `cmake --install` lays it out under a prefix,
# CPack makes the Debian package (scripts/package), a macOS build makes an app
# bundle and a Windows build an executable with an icon and version resource.
# Included by the top-level CMakeLists.txt after app/, for the `vitrova` target.
include(GNUInstallDirs)

set(VITROVA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# The date of the release named by project(VERSION ...), for the AppStream
# release history.
set(VITROVA_RELEASE_DATE 2026-12-16)
set(VITROVA_SCREENSHOT_BASE_URL "https://vitrova.com/screens" CACHE STRING
  "Public web address where the files of docs/screens are published (AppStream wants web addresses for screenshots)")
# The picture software centres show first; it must exist in docs/screens.
set(VITROVA_SCREENSHOT products-list-light.png)
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/docs/screens/${VITROVA_SCREENSHOT})
  message(FATAL_ERROR "docs/screens/${VITROVA_SCREENSHOT} is missing: the AppStream screenshot names it")
endif()

# The read-only resources go to <prefix>/share/vitrova; the program finds them
# from its own executable's folder, so the prefix is free (/usr, /usr/local, a
# scratch root that a package was unpacked into).
set(VITROVA_RESOURCE_DIR ${CMAKE_INSTALL_DATADIR}/vitrova)
file(RELATIVE_PATH _vitrova_resources_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/vitrova)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/app/config/config.cpp TARGET_DIRECTORY vitrova_core APPEND PROPERTY
  COMPILE_DEFINITIONS VITROVA_INSTALLED_RESOURCES="${_vitrova_resources_from_bin}")

if(APPLE)
  # Vitrova.app: the icon and the assets in Contents/Resources, where the
  # program looks for them when it runs from a bundle.
  set(_vitrova_icns ${VITROVA_PACKAGING_DIR}/icons/vitrova.icns)
  target_sources(vitrova PRIVATE ${_vitrova_icns})
  set_source_files_properties(${_vitrova_icns} TARGET_DIRECTORY vitrova PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  file(GLOB_RECURSE _vitrova_assets RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/assets/*)
  list(FILTER _vitrova_assets EXCLUDE REGEX "(^|/)\\.gitkeep$")
  foreach(_asset IN LISTS _vitrova_assets)
    get_filename_component(_asset_dir ${_asset} DIRECTORY)
    target_sources(vitrova PRIVATE ${PROJECT_SOURCE_DIR}/${_asset})
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${_asset} TARGET_DIRECTORY vitrova PROPERTIES
      MACOSX_PACKAGE_LOCATION Resources/${_asset_dir})
  endforeach()
  set_target_properties(vitrova PROPERTIES
    MACOSX_BUNDLE ON
    OUTPUT_NAME Vitrova
    MACOSX_BUNDLE_INFO_PLIST ${VITROVA_PACKAGING_DIR}/macos/Info.plist.in
    MACOSX_BUNDLE_GUI_IDENTIFIER ${VITROVA_APP_ID}
    MACOSX_BUNDLE_BUNDLE_NAME Vitrova
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_ICON_FILE vitrova.icns
    XCODE_ATTRIBUTE_PRODUCT_BUNDLE_IDENTIFIER ${VITROVA_APP_ID})
  install(TARGETS vitrova BUNDLE DESTINATION .)
else()
  install(TARGETS vitrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/app/assets DESTINATION ${VITROVA_RESOURCE_DIR}/app
    PATTERN .gitkeep EXCLUDE)
endif()

if(WIN32)
  # No console window; the icon and the version shown by Explorer.
  enable_language(RC)
  configure_file(${VITROVA_PACKAGING_DIR}/windows/vitrova.rc.in ${PROJECT_BINARY_DIR}/vitrova.rc @ONLY)
  target_sources(vitrova PRIVATE ${PROJECT_BINARY_DIR}/vitrova.rc)
  set_target_properties(vitrova PROPERTIES WIN32_EXECUTABLE ON)
endif()

if(APPLE OR WIN32)
  # Qt's own deployment (macdeployqt, windeployqt) copies Qt and its plugins
  # next to the installed program.
  find_package(Qt6 6.5 REQUIRED COMPONENTS Core)
  qt_generate_deploy_app_script(TARGET vitrova OUTPUT_SCRIPT _vitrova_deploy NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${_vitrova_deploy})
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The freedesktop layout: desktop entry, AppStream metadata, the icon theme.
  install(FILES ${VITROVA_PACKAGING_DIR}/linux/${VITROVA_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${VITROVA_PACKAGING_DIR}/linux/${VITROVA_APP_ID}.metainfo.xml.in
    ${PROJECT_BINARY_DIR}/${VITROVA_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${VITROVA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${VITROVA_PACKAGING_DIR}/icons/vitrova.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${VITROVA_APP_ID}.svg)
  file(GLOB _vitrova_pngs CONFIGURE_DEPENDS ${VITROVA_PACKAGING_DIR}/icons/png/vitrova-*.png)
  foreach(_png IN LISTS _vitrova_pngs)
    string(REGEX REPLACE ".*vitrova-([0-9]+)\\.png$" "\\1" _size ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
      RENAME ${VITROVA_APP_ID}.png)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME vitrova)
set(CPACK_PACKAGE_VENDOR Vitrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turns Trendyol products into Instagram posts and publishes them")
# Debian wants the long description in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "\
Vitrova loads a Trendyol seller's products, through the seller API or from a
pasted product link, turns each into an Instagram post (images on a blurred
background with a price template, a caption with hashtags) and publishes it
through the Instagram Graph API or the private mobile API, one post at a time
or as a paced batch. The interface is in Turkish.")
set(VITROVA_PACKAGE_MAINTAINER "Vitrova" CACHE STRING "Maintainer field of the packages")
set(CPACK_PACKAGE_CONTACT ${VITROVA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGE_EXECUTABLES vitrova Vitrova)
set(CPACK_STRIP_FILES ON)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  # Depends comes from the shared libraries the program links (dpkg-shlibdeps),
  # so it follows the build machine's libraries without a list to keep.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Nothing links these, the program still wants them: the renderer's first
  # system font and colour emoji, a Secret Service for the secrets, Qt's
  # native Wayland plugin (without it Qt uses XWayland). Qt's Turkish
  # translations give the standard dialog buttons their Turkish texts; without
  # them the program still runs, with English button texts.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "fonts-dejavu-core, fonts-noto-color-emoji, gnome-keyring, qt6-translations-l10n")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
elseif(APPLE)
  set(CPACK_GENERATOR DragNDrop)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
endif()
include(CPack)
