# tonvex_add_songs(TARGET name [PLATFORM pc|snes|sega|sega-old|sega-old-pal]
#                  SONGS file.mid... [OUTPUT_DIR dir] [LOOPS] [OPTIONS option...])
#
# One build step per song: OUTPUT_DIR/STEM.mus (or .gms with --gms), made
# by "tonvex convert" from the MIDI file, again only when the MIDI file or
# the tonvex program changed. The target "name" (built by default) makes
# them all; its property TONVEX_SONGS lists the song files. Relative SONGS
# are taken from the current source directory, a relative OUTPUT_DIR from
# the current binary directory (its default).
#
# LOOPS cuts each song at its loop marks ("tonvex convert --loops"): it
# makes OUTPUT_DIR/STEM-loop.mus and, when the loop does not start the
# song, OUTPUT_DIR/STEM-intro.mus; TONVEX_SONGS lists both, the intro and
# then the loop. A song without loop marks is converted whole, as
# OUTPUT_DIR/STEM.mus: list such songs without LOOPS.
#
# Songs are timed exactly and keep the silence at their end; OPTIONS
# --truncated-timing --drop-end-silence give the bytes parlok writes.
# PLATFORM and OPTIONS are checked here, when CMake configures, so a typo
# stops the configure step rather than the build.
function(tonvex_add_songs)
  cmake_parse_arguments(PARSE_ARGV 0 arg "LOOPS" "TARGET;PLATFORM;OUTPUT_DIR" "SONGS;OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tonvex_add_songs: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TARGET)
    message(FATAL_ERROR "tonvex_add_songs: TARGET is required")
  endif()
  if(NOT arg_SONGS)
    message(FATAL_ERROR "tonvex_add_songs: SONGS names no MIDI file")
  endif()
  foreach(option IN ITEMS -o --output -d --output-dir -p --platform)
    if(option IN_LIST arg_OPTIONS)
      message(FATAL_ERROR "tonvex_add_songs: ${option} in OPTIONS; the place is OUTPUT_DIR, the target PLATFORM")
    endif()
  endforeach()
  if(arg_LOOPS)
    # A loop lasts its marked length, from its first interrupt to its last.
    foreach(option IN ITEMS --truncated-timing --drop-end-silence --quick-start --split --from --until)
      if(option IN_LIST arg_OPTIONS)
        message(FATAL_ERROR "tonvex_add_songs: LOOPS does not go with ${option} in OPTIONS")
      endif()
    endforeach()
  endif()
  if(NOT arg_PLATFORM)
    set(arg_PLATFORM pc)
  endif()
  string(TOLOWER "${arg_PLATFORM}" arg_PLATFORM)
  set(platforms pc snes sega sega-old sega-old-pal)
  if(NOT arg_PLATFORM IN_LIST platforms)
    list(JOIN platforms ", " named)
    message(FATAL_ERROR "tonvex_add_songs: PLATFORM takes ${named}, not '${arg_PLATFORM}'")
  endif()
  # The song options of tonvex convert; those with a value take the next word.
  set(flags --v2 --dynamic --two-byte-bend --gms --shift --log-volumes --old-bend --quick-start
            --truncated-timing --drop-end-silence --exact-timing --keep-end-silence)
  set(valued --rate --tempo --mix)
  set(expect_value "")
  foreach(option IN LISTS arg_OPTIONS)
    if(expect_value)
      if(NOT option MATCHES "^[0-9]+$")
        message(FATAL_ERROR "tonvex_add_songs: ${expect_value} in OPTIONS takes a whole number, not '${option}'")
      endif()
      set(expect_value "")
    elseif(option IN_LIST valued)
      set(expect_value "${option}")
    elseif(option MATCHES "^(--rate|--tempo|--mix)=[0-9]+$" OR option IN_LIST flags)
    else()
      message(FATAL_ERROR "tonvex_add_songs: unknown option ${option} in OPTIONS")
    endif()
  endforeach()
  if(expect_value)
    message(FATAL_ERROR "tonvex_add_songs: ${expect_value} in OPTIONS needs a value")
  endif()
  if(NOT arg_OUTPUT_DIR)
    set(arg_OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  get_filename_component(out_dir "${arg_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  file(MAKE_DIRECTORY "${out_dir}")
  set(ext mus)
  if("--gms" IN_LIST arg_OPTIONS)
    set(ext gms)
  endif()

  set(outputs "")
  set(songs "")
  set(intros "")
  foreach(song IN LISTS arg_SONGS)
    get_filename_component(midi "${song}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(stem "${song}" NAME_WLE)
    set(out "${out_dir}/${stem}.${ext}")
    set(made "${out}")
    set(loops "")
    if(arg_LOOPS)
      set(made "${out_dir}/${stem}-loop.${ext}")
      set(loops --loops)
    endif()
    if(made IN_LIST outputs)
      message(FATAL_ERROR "tonvex_add_songs: two songs would both be written to ${made}")
    endif()
    add_custom_command(
      OUTPUT "${made}"
      COMMAND Tonvex::tonvex convert --platform "${arg_PLATFORM}" ${arg_OPTIONS} ${loops} -o "${out}" "${midi}"
      DEPENDS "${midi}" "$<TARGET_FILE:Tonvex::tonvex>"
      COMMENT "Converting ${song}"
      VERBATIM)
    list(APPEND outputs "${made}")
    if(arg_LOOPS)
      # Not an output of the step: a song whose loop starts it has none,
      # and a missing output would run the step at every build.
      list(APPEND intros "${out_dir}/${stem}-intro.${ext}")
      list(APPEND songs "${out_dir}/${stem}-intro.${ext}")
    endif()
    list(APPEND songs "${made}")
  endforeach()
  add_custom_target(${arg_TARGET} ALL DEPENDS ${outputs})
  set_property(TARGET ${arg_TARGET} PROPERTY TONVEX_SONGS "${songs}")
  if(intros)
    set_property(TARGET ${arg_TARGET} APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${intros}")
  endif()
endfunction()

# tonvex_add_soundtrack(TARGET name FILE tonvex.toml [OUTPUT_DIR dir])
#
# The soundtrack a tonvex.toml describes, made by "tonvex build" into
# OUTPUT_DIR (default: CMAKE_CURRENT_BINARY_DIR/soundtrack; the toml's own
# "out" is not used): OUTPUT_DIR/TARGET/NAME.mus for each of its targets,
# the manifest OUTPUT_DIR/soundtrack.json and the C headers
# OUTPUT_DIR/TARGET/soundtrack.h. The target "name" (built by default) runs
# it again when the toml, a song or a folder its globs look in changed
# (tonvex writes those into a depfile), or tonvex itself; tonvex build
# converts only the songs that changed. A song that does not fit its
# budget, or fails, fails the build. Properties of "name":
# TONVEX_MANIFEST, the manifest's path, and TONVEX_INCLUDE_DIR, the folder
# to include "snes/soundtrack.h" from.
function(tonvex_add_soundtrack)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;FILE;OUTPUT_DIR" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tonvex_add_soundtrack: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TARGET)
    message(FATAL_ERROR "tonvex_add_soundtrack: TARGET is required")
  endif()
  if(NOT arg_FILE)
    set(arg_FILE tonvex.toml)
  endif()
  get_filename_component(toml "${arg_FILE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${toml}")
    message(FATAL_ERROR "tonvex_add_soundtrack: ${toml}: no such file")
  endif()
  if(NOT arg_OUTPUT_DIR)
    set(arg_OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/soundtrack")
  endif()
  get_filename_component(out_dir "${arg_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  file(MAKE_DIRECTORY "${out_dir}")
  # The stamp is touched only when the build succeeded: a failed one runs
  # again at the next build.
  set(stamp "${out_dir}/soundtrack.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${out_dir}/soundtrack.json"
    COMMAND Tonvex::tonvex build --out "${out_dir}" --depfile "${stamp}.d" "${toml}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS "${toml}" "$<TARGET_FILE:Tonvex::tonvex>"
    DEPFILE "${stamp}.d"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    COMMENT "Building the soundtrack of ${arg_FILE}"
    VERBATIM)
  add_custom_target(${arg_TARGET} ALL DEPENDS "${stamp}")
  set_property(TARGET ${arg_TARGET} PROPERTY TONVEX_MANIFEST "${out_dir}/soundtrack.json")
  set_property(TARGET ${arg_TARGET} PROPERTY TONVEX_INCLUDE_DIR "${out_dir}")
endfunction()
