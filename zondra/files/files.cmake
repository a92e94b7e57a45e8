# The element, log, file and DICOMDIR area. Its sources are part of zondra_core (the area
# folder's glob); zondra_files holds them alone, so that this area's tests and fuzz targets build
# and run without the rest of the library.
set(ZONDRA_FILES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bufdata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dictionary_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dicomfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dicomdir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exports_files.cpp)
varkon_library(zondra_files SOURCES ${ZONDRA_FILES_SOURCES} LIBS varkon_platform)
