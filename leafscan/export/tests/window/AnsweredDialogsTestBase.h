// Export window tests whose file and folder pickers are answered from lists the test fills, with every
// suggested file name kept for its checks; their message boxes are answered too.
#pragma once

#include "batch/tests/BatchWindowTestBase.h"

#include "lists/FilePickers.h"

#include <filesystem>
#include <string>
#include <vector>

class AnsweredDialogsTestBase : public BatchWindowTestBase {
protected:
    std::vector<std::string> fileAnswers, folderAnswers; // in order; "" or none left cancels
    std::vector<std::string> suggested;                  // the names the save dialog offered

    void SetUp() override {
        OpenWindowHome(false);
        // As the desktop dialog, the folder picker answers folders that exist (its user may make one).
        SetFolderDialogHook([this](ui::HWND, const std::string&, const std::string&) {
            std::string folder = Take(folderAnswers);
            if (!folder.empty())
                std::filesystem::create_directories(folder);
            return folder;
        });
        SetFileDialogHook([this](ui::HWND, const FileDialogRequest& request) {
            suggested.push_back(request.suggestedName);
            std::string answer = Take(fileAnswers);
            return answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{answer};
        });
        AnswerBoxes();
    }
    void TearDown() override {
        SetFolderDialogHook(nullptr);
        SetFileDialogHook(nullptr);
        BatchWindowTestBase::TearDown();
    }
    static std::string Take(std::vector<std::string>& answers) {
        if (answers.empty())
            return {};
        std::string answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};
