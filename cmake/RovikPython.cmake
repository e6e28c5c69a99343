# Finds the system's python3 with its headers and Debian's pybind11 (python3-dev
# pybind11-dev) in the calling directory, whose imported targets they are.
# Sets ROVIK_PYTHON_FOUND.
macro(rovik_find_python)
  # The system's interpreter, the one Debian's pybind11 and python3-* packages
  # serve, even where another python3 comes first on PATH.
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 COMPONENTS Interpreter Development.Module)
  set(ROVIK_PYTHON_FOUND FALSE)
  if(Python3_FOUND)
    find_package(pybind11 CONFIG QUIET)
    if(pybind11_FOUND)
      set(ROVIK_PYTHON_FOUND TRUE)
    endif()
  endif()
endmacro()
