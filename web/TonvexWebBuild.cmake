# The web build: Emscripten's compilers, the libraries the page runs
# (TONVEX_PAGE_LIBRARIES of the top CMakeLists.txt) and the page. No tests,
# benchmark or command-line programs.

# nlohmann-json is headers only. Its package points into /usr/include,
# which must not reach Emscripten's compiler, so the page sees that one
# folder alone.
find_path(TONVEX_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT TONVEX_NLOHMANN_DIR)
  message(FATAL_ERROR "nlohmann-json 3 not found (Debian: nlohmann-json3-dev): run scripts/deps.sh web")
endif()
set(TONVEX_WEB_INCLUDE ${CMAKE_BINARY_DIR}/web-include)
file(MAKE_DIRECTORY ${TONVEX_WEB_INCLUDE})
file(CREATE_LINK ${TONVEX_NLOHMANN_DIR}/nlohmann ${TONVEX_WEB_INCLUDE}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${TONVEX_WEB_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# Emscripten's linker runs its JavaScript optimizer under Node, which needs
# acorn; Debian keeps it in its own Node module folder, so every link is
# given that folder.
find_path(TONVEX_NODE_MODULES acorn/package.json
  PATHS /usr/share/nodejs /usr/lib/nodejs /usr/lib/node_modules /usr/local/lib/node_modules
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT TONVEX_NODE_MODULES)
  message(FATAL_ERROR "Node's acorn module not found (Debian: node-acorn, with emscripten): run scripts/deps.sh web")
endif()
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${TONVEX_NODE_MODULES})

find_program(TONVEX_NODE NAMES node nodejs NO_CMAKE_FIND_ROOT_PATH)
if(NOT TONVEX_NODE)
  message(FATAL_ERROR "Node not found (Debian: nodejs, with emscripten): run scripts/deps.sh web")
endif()

# The player: npm fetches its synthesizer; sf3convert compresses its
# SoundFont.
find_program(TONVEX_NPM NAMES npm NO_CMAKE_FIND_ROOT_PATH)
if(NOT TONVEX_NPM)
  message(FATAL_ERROR "npm not found (it comes with Node, or Debian's npm): run scripts/deps.sh web")
endif()
find_program(TONVEX_SF3CONVERT NAMES sf3convert NO_CMAKE_FIND_ROOT_PATH)
if(NOT TONVEX_SF3CONVERT)
  message(FATAL_ERROR "sf3convert not found (Debian: sf3convert): run scripts/deps.sh web")
endif()
find_file(TONVEX_WEB_SOUNDFONT TimGM6mb.sf2 PATHS /usr/share/sounds/sf2 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "The General MIDI SoundFont the page's player carries")
if(NOT TONVEX_WEB_SOUNDFONT)
  message(FATAL_ERROR "The SoundFont TimGM6mb.sf2 not found (Debian: timgm6mb-soundfont): run scripts/deps.sh web")
endif()

foreach(dir IN LISTS TONVEX_PAGE_LIBRARIES)
  add_subdirectory(${dir})
endforeach()
add_subdirectory(web)
