# The window's help and the language's man page korvane-script(5), made from one source,
# data/help/KORVANE.hlp, by generate.py into ${KORVANE_DOC_DIR}; and the README as installed, without
# its parts about the source tree. They are made when CMake
# configures, and again by every build after the source or the script changed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
option(KORVANE_DOC_EXTENDED
  "The help and the man page describe include, else, != and output" ON)
set(KORVANE_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
set(KORVANE_DOC_SOURCE ${CMAKE_CURRENT_LIST_DIR}/KORVANE.hlp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${KORVANE_DOC_SOURCE} ${CMAKE_CURRENT_LIST_DIR}/generate.py ${PROJECT_SOURCE_DIR}/README.md)
set(doc_flags)
if(KORVANE_DOC_EXTENDED)
  set(doc_flags --set extended)
endif()
file(MAKE_DIRECTORY ${KORVANE_DOC_DIR})
foreach(kind help man)
  set(name KORVANE.hlp)
  if(kind STREQUAL man)
    set(name korvane-script.5)
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/generate.py ${kind}
      ${KORVANE_DOC_SOURCE} ${KORVANE_DOC_DIR}/${name} --version ${PROJECT_VERSION} ${doc_flags}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "generate.py could not make ${name} from ${KORVANE_DOC_SOURCE}")
  endif()
endforeach()
execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/generate.py text
    ${PROJECT_SOURCE_DIR}/README.md ${KORVANE_DOC_DIR}/README.md
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "generate.py could not make the installed README")
endif()
