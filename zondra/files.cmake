# The element, log, file and DICOMDIR area. Its sources are part of zondra_core (the folder's
# glob); zondra_files holds them alone, so that this area's tests and fuzz targets build and run
# without the rest of the library.
set(ZONDRA_FILES_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/bufdata.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/elements.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dictionary_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/netlog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dicomfile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dicomdir.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/exports_files.cpp)
varkon_library(zondra_files SOURCES ${ZONDRA_FILES_SOURCES} LIBS varkon_platform)
