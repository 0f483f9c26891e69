# Precompiled headers: parsing Qt's (and in the tests GoogleTest's) headers
# took most of every compile. One header is precompiled for the libraries and
# programs on Qt and one for the test programs, each reused by every target
# of its kind (their flags and definitions match: all link the same Qt
# modules through zoved_platform).
#
#   zoved_use_pch(<target> [TESTS | OWN])
#
# OWN gives a target a precompiled header of its own, for one whose
# definitions differ (a package's -D_REENTRANT makes GCC refuse the shared one).
#
# ccache caches compiles that use them: the launcher (CMakeLists.txt) sets
# the sloppiness that precompiled headers need, and -fpch-preprocess keeps
# the header precompiled when ccache preprocesses. A precompiled header that
# GCC would not use is a warning (-Winvalid-pch), never a silent slow build.
option(ZOVED_PCH "Precompile the common Qt and test headers" ON)

set(ZOVED_PCH_HEADERS
  <algorithm> <chrono> <cmath> <expected> <functional> <map> <memory> <mutex> <optional> <set>
  <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
  <QJsonDocument> <QJsonObject> <QList> <QObject> <QPointer> <QSet> <QString> <QStringList>
  <QTimer> <QUrl> <QUuid> <QVariant> <QVariantMap>
  <QApplication> <QHBoxLayout> <QLabel> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>
  <qcoro/qcorotask.h>)
set(ZOVED_PCH_TEST_HEADERS
  ${ZOVED_PCH_HEADERS}
  <QSignalSpy> <QTemporaryDir> <QTest> <QProcess>
  <gmock/gmock.h> <gtest/gtest.h>)

set(_zoved_pch_options -Winvalid-pch -fpch-preprocess)

# The owners of the two headers: one empty source each, with the links (and
# so the definitions) of the targets that reuse them.
if(ZOVED_PCH)
  set(_pch_source ${CMAKE_BINARY_DIR}/pch/zoved_pch.cpp)
  file(CONFIGURE OUTPUT ${_pch_source} CONTENT "// Owner of the precompiled header.\n")
  add_library(zoved_pch OBJECT ${_pch_source})
  set_target_properties(zoved_pch PROPERTIES AUTOMOC OFF)
  target_link_libraries(zoved_pch PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::DBus
    QCoro6::Core QCoro6::Network)
  target_precompile_headers(zoved_pch PRIVATE ${ZOVED_PCH_HEADERS})
  target_compile_options(zoved_pch PRIVATE ${_zoved_pch_options})
  zoved_warnings(zoved_pch)
endif()

function(zoved_use_pch target)
  cmake_parse_arguments(arg "TESTS;OWN" "" "" ${ARGN})
  if(NOT ZOVED_PCH)
    return()
  endif()
  set(owner zoved_pch)
  if(arg_TESTS)
    set(owner zoved_test_support)
  endif()
  if(arg_OWN)
    target_precompile_headers(${target} PRIVATE ${ZOVED_PCH_HEADERS})
  elseif(NOT target STREQUAL owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
  target_compile_options(${target} PRIVATE ${_zoved_pch_options})
endfunction()
