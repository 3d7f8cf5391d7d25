# Every outside library the engine uses, as Debian installs it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VQ_PKG REQUIRED IMPORTED_TARGET
  gmime-3.0 glib-2.0 gobject-2.0 icu-uc icu-i18n icu-io sqlite3 zlib minizip
  libzstd pugixml gumbo libcurl
  # Contact pictures: decoded from PNG, JPEG and GIF, re-encoded as JPEG.
  libjpeg libpng libgif)
# Zone rules from the machine's zone database (tzdata), read by cctz, which
# Debian ships without a pkg-config file.
find_path(VQ_CCTZ_INCLUDE_DIR cctz/time_zone.h REQUIRED)
find_library(VQ_CCTZ_LIBRARY cctz REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system regex iostreams thread)
find_package(Threads REQUIRED)

add_library(velquist_third_party INTERFACE)
target_link_libraries(velquist_third_party INTERFACE
  PkgConfig::VQ_PKG Boost::filesystem Boost::system Boost::regex Boost::iostreams
  Boost::thread Threads::Threads ${VQ_CCTZ_LIBRARY})
target_include_directories(velquist_third_party INTERFACE ${VQ_CCTZ_INCLUDE_DIR})
# Boost.Filesystem v3 with its deprecated names gone keeps us honest.
target_compile_definitions(velquist_third_party INTERFACE BOOST_FILESYSTEM_NO_DEPRECATED)
