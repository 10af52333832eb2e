# tonvex_add_songs(TARGET name [PLATFORM pc|snes|sega|sega-old|sega-old-pal]
#                  SONGS file.mid... [OUTPUT_DIR dir] [LOOPS | SPLIT] [OPTIONS option...])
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
# SPLIT converts each song in parts that fit ("tonvex convert --split"),
# whose number only the conversion knows. Each song gets a folder of its
# own, OUTPUT_DIR/STEM/, holding STEM.mus when the song fits whole, else
# STEM-1.mus, STEM-2.mus, ...; the step's output is the list file
# OUTPUT_DIR/STEM.parts, the songs' paths in playing order, one a line,
# written once all of them are. Depend on the list file and read it at
# build time; the folder is emptied before each conversion, so no part of
# an older, longer song stays behind. The target's property
# TONVEX_PART_LISTS lists the list files (TONVEX_SONGS is empty).
#
# With LOOPS and SPLIT the songs are named as "tonvex convert -d" names
# them: the extension in the case of the MIDI file's (BOSS.MID gives
# BOSS-loop.MUS).
#
# Songs are timed exactly and keep the silence at their end; OPTIONS
# --truncated-timing --drop-end-silence give the bytes parlok writes.
# PLATFORM and OPTIONS are checked here, when CMake configures, so a typo
# stops the configure step rather than the build.
function(tonvex_add_songs)
  cmake_parse_arguments(PARSE_ARGV 0 arg "LOOPS;SPLIT" "TARGET;PLATFORM;OUTPUT_DIR" "SONGS;OPTIONS")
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
  if(arg_LOOPS AND arg_SPLIT)
    message(FATAL_ERROR "tonvex_add_songs: LOOPS and SPLIT exclude each other")
  endif()
  foreach(option IN ITEMS --loops --split)
    if(option IN_LIST arg_OPTIONS)
      string(SUBSTRING "${option}" 2 -1 keyword)
      string(TOUPPER "${keyword}" keyword)
      message(FATAL_ERROR "tonvex_add_songs: ${option} in OPTIONS; the keyword is ${keyword}")
    endif()
  endforeach()
  if(arg_LOOPS)
    # A loop lasts its marked length, from its first interrupt to its last.
    foreach(option IN ITEMS --truncated-timing --drop-end-silence --quick-start --from --until)
      if(option IN_LIST arg_OPTIONS)
        message(FATAL_ERROR "tonvex_add_songs: LOOPS does not go with ${option} in OPTIONS")
      endif()
    endforeach()
  endif()
  if(arg_SPLIT)
    foreach(option IN ITEMS --from --until)
      if(option IN_LIST arg_OPTIONS)
        message(FATAL_ERROR "tonvex_add_songs: SPLIT cuts the whole song; it does not go with ${option} in OPTIONS")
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
  set(lists "")
  set(folders "")
  foreach(song IN LISTS arg_SONGS)
    get_filename_component(midi "${song}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(stem "${song}" NAME_WLE)
    set(out "${out_dir}/${stem}.${ext}")
    set(made "${out}")
    if(arg_LOOPS OR arg_SPLIT)
      _tonvex_song_name("${song}" ${ext} stem song_ext)
    endif()
    if(arg_LOOPS)
      set(made "${out_dir}/${stem}-loop.${song_ext}")
    elseif(arg_SPLIT)
      set(made "${out_dir}/${stem}.parts")
    endif()
    if(made IN_LIST outputs)
      message(FATAL_ERROR "tonvex_add_songs: two songs would both be written to ${made}")
    endif()
    if(arg_SPLIT)
      # The script beside this file, wherever the function is called from.
      set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TonvexSplit.cmake")
      list(JOIN arg_OPTIONS "|" joined)
      add_custom_command(
        OUTPUT "${made}"
        COMMAND "${CMAKE_COMMAND}" "-DTONVEX=$<TARGET_FILE:Tonvex::tonvex>" "-DMIDI=${midi}"
                "-DARGS=--platform|${arg_PLATFORM}|${joined}" "-DDIR=${out_dir}/${stem}"
                "-DNAME=${stem}.${song_ext}" "-DLIST=${made}" -P "${script}"
        DEPENDS "${midi}" "$<TARGET_FILE:Tonvex::tonvex>" "${script}"
        COMMENT "Converting ${song}"
        VERBATIM)
      list(APPEND lists "${made}")
      list(APPEND folders "${out_dir}/${stem}")
    else()
      set(where -o "${out}")
      if(arg_LOOPS)
        # -d: --loops names its songs after the input, and takes no -o.
        set(where --loops -d "${out_dir}")
      endif()
      add_custom_command(
        OUTPUT "${made}"
        COMMAND Tonvex::tonvex convert --platform "${arg_PLATFORM}" ${arg_OPTIONS} ${where} "${midi}"
        DEPENDS "${midi}" "$<TARGET_FILE:Tonvex::tonvex>"
        COMMENT "Converting ${song}"
        VERBATIM)
    endif()
    list(APPEND outputs "${made}")
    if(arg_LOOPS)
      # Not an output of the step: a song whose loop starts it has none,
      # and a missing output would run the step at every build.
      list(APPEND intros "${out_dir}/${stem}-intro.${song_ext}")
      list(APPEND songs "${out_dir}/${stem}-intro.${song_ext}")
    endif()
    if(NOT arg_SPLIT)
      list(APPEND songs "${made}")
    endif()
  endforeach()
  add_custom_target(${arg_TARGET} ALL DEPENDS ${outputs})
  set_property(TARGET ${arg_TARGET} PROPERTY TONVEX_SONGS "${songs}")
  set_property(TARGET ${arg_TARGET} PROPERTY TONVEX_PART_LISTS "${lists}")
  if(intros OR folders)
    set_property(TARGET ${arg_TARGET} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${intros} ${folders})
  endif()
endfunction()

# The stem and the extension tonvex convert -d gives song: ext in the case
# of the MIDI file's extension when that is in capitals.
function(_tonvex_song_name song ext stem_var ext_var)
  get_filename_component(name "${song}" NAME)
  string(FIND "${name}" "." dot REVERSE)
  set(stem "${name}")
  if(dot GREATER 0)
    string(SUBSTRING "${name}" 0 ${dot} stem)
    math(EXPR after "${dot} + 1")
    string(SUBSTRING "${name}" ${after} -1 last)
    if(last MATCHES "[A-Z]" AND NOT last MATCHES "[a-z]")
      string(TOUPPER "${ext}" ext)
    endif()
  endif()
  set(${stem_var} "${stem}" PARENT_SCOPE)
  set(${ext_var} "${ext}" PARENT_SCOPE)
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
