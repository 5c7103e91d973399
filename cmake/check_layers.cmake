# Fails when a file under src/ includes a folder on a higher floor than its own, or a sibling
# on its own floor. Run by the build before the libraries compile, and by a test on a tree
# made to break the rule.
#
#   cmake -DSRC_DIR=<src> -DFLOORS=<floor|floor|...> -P check_layers.cmake
#
# FLOORS lists the floors bottom to top, separated by "|"; folders sharing a floor are
# separated by ",". A folder may include itself and anything on a lower floor.
if(NOT SRC_DIR OR NOT FLOORS)
  message(FATAL_ERROR "check_layers: SRC_DIR and FLOORS are required")
endif()

string(REPLACE "|" ";" floor_list "${FLOORS}")
set(index 0)
set(known_dirs)
foreach(floor IN LISTS floor_list)
  string(REPLACE "," ";" dirs "${floor}")
  foreach(dir IN LISTS dirs)
    set(floor_of_${dir} ${index})
    list(APPEND known_dirs ${dir})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

set(violations)
foreach(dir IN LISTS known_dirs)
  file(GLOB_RECURSE files ${SRC_DIR}/${dir}/*.h ${SRC_DIR}/${dir}/*.cpp ${SRC_DIR}/${dir}/*.inc)
  foreach(path IN LISTS files)
    file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*$" "\\1" target "${line}")
      if(NOT DEFINED floor_of_${target} OR target STREQUAL dir)
        continue()
      endif()
      if(floor_of_${target} GREATER_EQUAL floor_of_${dir})
        file(RELATIVE_PATH rel ${SRC_DIR} ${path})
        string(STRIP "${line}" line)
        list(APPEND violations "src/${rel}: ${line}: ${target}/ is not below ${dir}/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Layering broken (floors, bottom to top: ${FLOORS}):\n  ${text}")
endif()
