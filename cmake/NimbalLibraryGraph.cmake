# The graph of the project's libraries: recorded as they are added, checked
# for link cycles and written for the include-direction test at the end of
# configuring. Needs nothing else, so a small fixture project can use it.

# Enters a library in the graph that the include-direction test reads; the
# library owns every file under the folder of the CMakeLists.txt that calls this.
function(nimbal_record_library name)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY NIMBAL_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY NIMBAL_LIBRARY_FOLDER_${name} ${folder})
endfunction()

# Fails the configure step when a recorded library reaches itself through
# its links, naming it and the link that leads back: static libraries allow
# cycles, so the build would not say so.
function(nimbal_check_link_cycles libraries)
  foreach(name IN LISTS libraries)
    get_target_property(links ${name} LINK_LIBRARIES)
    set(direct_${name} "")
    foreach(link IN LISTS links)
      if(link IN_LIST libraries)
        list(APPEND direct_${name} ${link})
      endif()
    endforeach()
  endforeach()
  foreach(name IN LISTS libraries)
    foreach(first IN LISTS direct_${name})
      set(pending ${first})
      set(seen "")
      while(pending)
        list(POP_FRONT pending current)
        if(current STREQUAL name)
          message(FATAL_ERROR "Link cycle between the libraries ${name} and ${first}: "
                              "${first} reaches ${name} again through its links")
        endif()
        if(NOT current IN_LIST seen)
          list(APPEND seen ${current})
          list(APPEND pending ${direct_${current}})
        endif()
      endwhile()
    endforeach()
  endforeach()
endfunction()

# Writes the library graph at the end of configuring, when every target and
# link is known: "library <name> <folder>", "depends <name> <linked library>"
# for each direct link to another recorded library, and "include-root
# <folder>" for each include folder the libraries export.
set(NIMBAL_LIBRARY_GRAPH ${PROJECT_BINARY_DIR}/nimbal-library-graph.txt)
function(nimbal_write_library_graph)
  get_property(libraries GLOBAL PROPERTY NIMBAL_LIBRARIES)
  set(lines "")
  set(roots "")
  foreach(name IN LISTS libraries)
    get_property(folder GLOBAL PROPERTY NIMBAL_LIBRARY_FOLDER_${name})
    string(APPEND lines "library ${name} ${folder}\n")
    get_target_property(links ${name} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(link IN_LIST libraries)
        string(APPEND lines "depends ${name} ${link}\n")
      endif()
    endforeach()
    get_target_property(includes ${name} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir IN LISTS includes)
      file(RELATIVE_PATH root ${PROJECT_SOURCE_DIR} ${dir})
      list(APPEND roots ${root})
    endforeach()
  endforeach()
  nimbal_check_link_cycles("${libraries}")
  list(REMOVE_DUPLICATES roots)
  foreach(root IN LISTS roots)
    string(APPEND lines "include-root ${root}\n")
  endforeach()
  file(GENERATE OUTPUT ${NIMBAL_LIBRARY_GRAPH} CONTENT "${lines}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL nimbal_write_library_graph)

