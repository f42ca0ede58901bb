#pragma once

#include "tests/support/sandbox.h"
#include "tests/support/scripted_messages.h"
#include "updater/gui/update_main.h"

#include <QStringList>
#include <functional>

// The window's surroundings for a test: the sandbox's folders, boxes answered by the test, and a
// program start that records "file@folder" and answers with result().
inline MainFormEnvironment testEnvironment(const Sandbox& sandbox, std::shared_ptr<ScriptedMessages> messages,
                                           QStringList& started, std::function<int()> result)
{
    MainFormEnvironment environment;
    environment.updaterFolder = sandbox.updaterFolder();
    environment.localAppData = sandbox.localAppData();
    environment.runLogFile = sandbox.runLog();
    environment.messages = std::move(messages);
    environment.shellExecute = [&started, result = std::move(result)](const QString& file, const QString&,
                                                                      const QString& folder) {
        started << file + u'@' + folder;
        return result();
    };
    return environment;
}
