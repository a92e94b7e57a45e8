# The JPEG bindings link the three IJG builds (8, 12 and 16 bits) that libgdcm-dev ships; their
# symbols carry a per-build prefix, so they sit beside libjpeg-turbo without clashes. Each
# precision is compiled in its own file because the three jpeglib.h cannot share one.
find_library(ZONDRA_GDCMJPEG8 gdcmjpeg8 REQUIRED)
find_library(ZONDRA_GDCMJPEG12 gdcmjpeg12 REQUIRED)
find_library(ZONDRA_GDCMJPEG16 gdcmjpeg16 REQUIRED)
target_link_libraries(zondra_core PUBLIC ${ZONDRA_GDCMJPEG8} ${ZONDRA_GDCMJPEG12} ${ZONDRA_GDCMJPEG16})
# setjmp/longjmp error paths: the IJG headers trip -Wclobbered-style warnings only; keep them quiet.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/jpeg8.cpp ${CMAKE_CURRENT_LIST_DIR}/jpeg12.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg16.cpp
  PROPERTIES COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-clobbered>;-Wno-missing-field-initializers")
