# One song of tonvex_add_songs(... SPLIT), run as a build step:
#   cmake -DTONVEX=tonvex -DMIDI=song.mid -DARGS=opt|opt... -DDIR=folder
#         -DNAME=song.mus -DLIST=song.parts -P TonvexSplit.cmake
# The folder is made anew, so only this conversion's songs are in it, and
# the list is written last: a failed conversion leaves no list, and the
# next build tries again.
file(REMOVE "${LIST}")
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND "${TONVEX}" convert ${args} --split -d "${DIR}" "${MIDI}" RESULT_VARIABLE status
                OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tonvex convert --split of ${MIDI} failed")
endif()
# A song that fits is NAME itself; parts are NAME-1, NAME-2, ... before
# the extension.
file(GLOB made "${DIR}/*")
list(LENGTH made count)
string(FIND "${NAME}" "." dot REVERSE)
string(SUBSTRING "${NAME}" 0 ${dot} stem)
string(SUBSTRING "${NAME}" ${dot} -1 ext)
set(paths "")
if(count EQUAL 1)
  set(paths "${DIR}/${NAME}\n")
else()
  foreach(n RANGE 1 ${count})
    string(APPEND paths "${DIR}/${stem}-${n}${ext}\n")
  endforeach()
endif()
string(REGEX MATCHALL "[^\n]+" listed "${paths}")
foreach(path IN LISTS listed)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "tonvex convert --split of ${MIDI} did not write ${path}")
  endif()
endforeach()
file(WRITE "${LIST}" "${paths}")
