# The static Qt for Windows (preset windows): found in the cache folder that
# scripts/build-qt-windows builds and names, unless TAVRELON_QT_WINDOWS names
# another. The static Qt's CMake packages are relocatable, so a moved folder
# works as well. Qt's tools (moc, uic, rcc) are the build machine's: Debian's
# Qt of the same version.
if(NOT TAVRELON_QT_WINDOWS)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-qt-windows --prefix
                    OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${prefix}/.complete")
        message(FATAL_ERROR "No Qt for Windows at '${prefix}': build it first with scripts/build-qt-windows "
                            "(some 20 to 40 minutes on two cores), or name one with -DTAVRELON_QT_WINDOWS=<prefix>")
    endif()
    set(TAVRELON_QT_WINDOWS "${prefix}" CACHE PATH "The static Qt for Windows")
endif()
set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt, whose tools a cross build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The build machine's Qt's CMake packages")
# The toolchain finds packages below its roots only: Qt's folder is one.
list(PREPEND CMAKE_FIND_ROOT_PATH "${TAVRELON_QT_WINDOWS}")
list(PREPEND CMAKE_PREFIX_PATH "${TAVRELON_QT_WINDOWS}")
