# cmake -DSOURCE_DIR=... -DOUTPUT=... -DPREFIX=... -P source-archive.cmake
#
# The program's source as a .tar.gz, for the setup program to carry: the
# files git tracks, as they are in the working tree, or, outside a git
# checkout (a build from this very archive), the whole source folder but the
# build folders in it. The file is replaced only when its content changed, so that
# the setup program is not made again for nothing.
foreach(var SOURCE_DIR OUTPUT PREFIX)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "source-archive.cmake: ${var} is not set")
    endif()
endforeach()

set(list_file ${OUTPUT}.files)
execute_process(COMMAND git -C ${SOURCE_DIR} ls-files -z
    OUTPUT_FILE ${list_file} RESULT_VARIABLE git_result ERROR_QUIET)
file(SIZE ${list_file} list_size)
if(NOT git_result EQUAL 0 OR list_size EQUAL 0)
    # Build folders, wherever they are, are known by their CMakeCache.txt.
    execute_process(COMMAND find . ( -name .git -o -type d -exec test -e {}/CMakeCache.txt ";" ) -prune
                            -o -type f -print0
        WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_FILE ${list_file} COMMAND_ERROR_IS_FATAL ANY)
endif()

# gzip -n and fixed owners: the same files give the same bytes.
execute_process(
    COMMAND tar --null -T ${list_file} --owner=0 --group=0 --numeric-owner
            --transform "s,^\\(\\./\\)\\?,${PREFIX}/," -cf -
    COMMAND gzip -9 -n
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_FILE ${OUTPUT}.new
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${list_file})
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
