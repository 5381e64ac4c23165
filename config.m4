dnl Quorva: binary patches for PHP, a C++ extension linking libbz2.
PHP_ARG_ENABLE([quorva],
  [whether to enable quorva support],
  [AS_HELP_STRING([--enable-quorva], [Enable quorva support])],
  [yes])

PHP_ARG_WITH([quorva-bz2-dir],
  [for the libbz2 installation used by quorva],
  [AS_HELP_STRING([[--with-quorva-bz2-dir[=DIR]]], [quorva: libbz2 install prefix])],
  [no], [no])

if test "$PHP_QUORVA" != "no"; then
  PHP_REQUIRE_CXX()

  if test "$PHP_QUORVA_BZ2_DIR" != "no" && test "$PHP_QUORVA_BZ2_DIR" != "yes"; then
    dnl A named prefix must hold libbz2 itself: the link check alone would find the
    dnl system's library through the default search path and take it silently.
    QUORVA_BZ2_PREFIX=$PHP_QUORVA_BZ2_DIR
    if test ! -f "$QUORVA_BZ2_PREFIX/include/bzlib.h"; then
      AC_MSG_ERROR([--with-quorva-bz2-dir=$QUORVA_BZ2_PREFIX: $QUORVA_BZ2_PREFIX/include/bzlib.h not found])
    fi
    quorva_bz2_library=
    for quorva_bz2_file in "$QUORVA_BZ2_PREFIX/$PHP_LIBDIR"/libbz2.* "$QUORVA_BZ2_PREFIX"/lib*/libbz2.* "$QUORVA_BZ2_PREFIX"/lib/*/libbz2.*; do
      if test -f "$quorva_bz2_file"; then
        quorva_bz2_library=$quorva_bz2_file
        break
      fi
    done
    if test -z "$quorva_bz2_library"; then
      AC_MSG_ERROR([--with-quorva-bz2-dir=$QUORVA_BZ2_PREFIX: no libbz2 library under $QUORVA_BZ2_PREFIX])
    fi
  else
    for dir in /usr/local /usr /opt/homebrew /opt/local; do
      if test -f "$dir/include/bzlib.h"; then
        QUORVA_BZ2_PREFIX=$dir
        break
      fi
    done
  fi
  if test -z "$QUORVA_BZ2_PREFIX"; then
    AC_MSG_ERROR([bzlib.h not found: install libbz2's development files (libbz2-dev)])
  fi

  PHP_CHECK_LIBRARY(bz2, BZ2_bzlibVersion,
    [
      PHP_ADD_INCLUDE([$QUORVA_BZ2_PREFIX/include])
      PHP_ADD_LIBRARY_WITH_PATH(bz2, [$QUORVA_BZ2_PREFIX/$PHP_LIBDIR], QUORVA_SHARED_LIBADD)
    ],
    [AC_MSG_ERROR([libbz2 not found: install libbz2's development files (libbz2-dev)])],
    [-L$QUORVA_BZ2_PREFIX/$PHP_LIBDIR])

  PHP_ADD_LIBRARY(stdc++, 1, QUORVA_SHARED_LIBADD)
  dnl The diff's searches, the body's compression and its decoding run on worker threads.
  AC_CHECK_LIB(pthread, pthread_create, [PHP_ADD_LIBRARY(pthread, 1, QUORVA_SHARED_LIBADD)])
  PHP_SUBST(QUORVA_SHARED_LIBADD)

  QUORVA_ENGINE_SOURCES="engine/format.cpp engine/reference_sort.cpp engine/suffix_array_sais.cpp engine/delta_create.cpp engine/reference_create.cpp engine/reference_search.cpp engine/reference_records.cpp engine/record_writer.cpp engine/fast_create.cpp engine/fast_records.cpp engine/run_index.cpp engine/worker_threads.cpp engine/cpu_quota.cpp engine/thread_team.cpp engine/delta_apply.cpp"
  QUORVA_BZIP2_SOURCES="module/bzip2/body_compressor.cpp module/bzip2/bzip2_blocks.cpp module/bzip2/bzip2_parallel_reader.cpp module/bzip2/bzip2_source.cpp module/bzip2/bzip2_memory_source.cpp module/bzip2/bzip2_input.cpp module/bzip2/bzip2_block_decoder.cpp"
  QUORVA_OUTPUT_SOURCES="module/output/path_walk.cpp module/output/protected_files.cpp module/output/file_metadata.cpp module/output/posix_output.cpp module/output/posix_replacement.cpp module/output/posix_in_place.cpp module/output/windows_output.cpp module/output/windows_replacement.cpp"
  QUORVA_MODULE_SOURCES="module/quorva.cpp module/diff_operation.cpp module/patch_operation.cpp module/host_files.cpp module/host_quiet.cpp module/new_file_writer.cpp module/new_file_stream.cpp module/stream_output.cpp module/diff_body.cpp module/patch_body.cpp module/content_hash.cpp module/patch_trailer.cpp module/patch_verdicts.cpp module/patch_writer.cpp module/diff_options.cpp module/growing_string.cpp module/diff_string.cpp module/patch_string.cpp module/patch_info.cpp module/exception_classes.cpp module/memory_estimate.cpp module/host_watch.cpp"

  PHP_NEW_EXTENSION(quorva, $QUORVA_MODULE_SOURCES $QUORVA_BZIP2_SOURCES $QUORVA_OUTPUT_SOURCES $QUORVA_ENGINE_SOURCES, $ext_shared,,
    [-std=c++17 -fvisibility=hidden -fno-exceptions -fno-rtti -Wall -Wextra -Wno-unused-parameter -DZEND_ENABLE_STATIC_TSRMLS_CACHE=1], cxx)
  PHP_ADD_INCLUDE([$ext_srcdir])
  PHP_ADD_INCLUDE([$ext_srcdir/engine])
  PHP_ADD_INCLUDE([$ext_srcdir/module])
  PHP_ADD_INCLUDE([$ext_srcdir/module/bzip2])
  PHP_ADD_INCLUDE([$ext_srcdir/module/output])
  PHP_ADD_BUILD_DIR([$ext_builddir/engine])
  PHP_ADD_BUILD_DIR([$ext_builddir/module])
  PHP_ADD_BUILD_DIR([$ext_builddir/module/bzip2])
  PHP_ADD_BUILD_DIR([$ext_builddir/module/output])
fi
