#pragma once
// Qt's own texts (the buttons of message boxes, the folder chooser) in German, whatever
// the machine's language: the program speaks German only.

class QCoreApplication;

// Installs Qt's German translation into `application`; false when it is not installed.
bool usegermanqt(QCoreApplication& application);
