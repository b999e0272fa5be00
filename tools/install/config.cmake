# Run by `cmake --install`: puts the sample configuration where orlix looks
# for ORLIX.CNF after $ORLIX (PREFIX/etc/orlix), without overwriting a file
# the user changed. ORLIX_SAMPLE is the sample, ORLIX_ETC the directory.
#
# ORLIX.CNF.sample beside ORLIX.CNF is the sample the last install put there:
# an ORLIX.CNF equal to it was never changed and gets the new sample; any
# other ORLIX.CNF stays as it is (the new sample lies beside it).
set(dir "$ENV{DESTDIR}${ORLIX_ETC}")
set(cnf "${dir}/ORLIX.CNF")
set(kept "${dir}/ORLIX.CNF.sample")
file(MAKE_DIRECTORY "${dir}")
set(replace FALSE)
if(NOT EXISTS "${cnf}")
  set(replace TRUE)
elseif(EXISTS "${kept}")
  file(SHA256 "${cnf}" now)
  file(SHA256 "${kept}" before)
  if(now STREQUAL before)
    set(replace TRUE)
  endif()
endif()
if(replace)
  message(STATUS "Installing: ${cnf}")
  file(COPY_FILE "${ORLIX_SAMPLE}" "${cnf}")
else()
  file(SHA256 "${cnf}" now)
  file(SHA256 "${ORLIX_SAMPLE}" shipped)
  if(NOT now STREQUAL shipped)
    message(STATUS "Keeping: ${cnf} (changed; the new sample is ${kept})")
  endif()
endif()
file(COPY_FILE "${ORLIX_SAMPLE}" "${kept}")
