/*
 * writefile makes any missing parent folders and stops the run with qFatal if the file cannot be
 * opened.
 */
#pragma once
// Small file helpers shared by the configuration program's tests.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

inline void writefile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
}

inline QByteArray readfile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as the text <missing>, so a failed comparison shows why.
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll();
}

inline bool exists(const QString& path) { return QFileInfo::exists(path); }
