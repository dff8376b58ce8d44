# Builds the native kolvatra, kolvatra-list and kolvatra-pack that the
# browser tests compare the page with, from the same sources, with the
# host's compiler, in BUILD.
#   cmake -DSOURCE=DIR -DBUILD=DIR -P nativecommands.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DCMAKE_BUILD_TYPE=Release
                        -DKOLVATRA_TESTS=OFF -DKOLVATRA_WERROR=ON
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target kolvatra kolvatra-list kolvatra-pack
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
