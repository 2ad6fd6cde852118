# What the tests need when they are built for another platform (preset
# windows), where the build machine's libraries are no use:
# - GoogleTest built from its sources with the same compiler (Debian's
#   googletest package installs them in /usr/src/googletest);
# - Boost's headers (Boost.CRC, header-only) taken from the build machine,
#   through a folder that holds nothing else, so that no other header of the
#   build machine comes into reach.
set(TAVRELON_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${TAVRELON_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest (which names its targets GTest::gtest and GTest::gtest_main as
# well) is not ours to keep free of warnings.
foreach(target gtest gtest_main)
    target_compile_options(${target} PRIVATE -w)
endforeach()

find_path(TAVRELON_BOOST_INCLUDE_DIR boost/crc.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT TAVRELON_BOOST_INCLUDE_DIR)
    message(FATAL_ERROR "Boost's headers (boost/crc.hpp) not found; Debian: libboost-dev")
endif()
set(boost_only ${CMAKE_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${boost_only})
file(CREATE_LINK ${TAVRELON_BOOST_INCLUDE_DIR}/boost ${boost_only}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${boost_only})

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(WARNING "No way to run the tests built for ${CMAKE_SYSTEM_NAME} here "
                    "(for Windows: Debian's wine64); ctest will fail")
endif()
