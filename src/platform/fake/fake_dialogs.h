#pragma once
// Dialogs for tests: each call takes the next scripted answer (cancel or No when none is left)
// and is recorded with its parent, filter and texts.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace lumivane {

class ScriptedDialogs final : public Dialogs {
  public:
    enum class Kind { Open, Save, Question };

    struct Call {
        Kind kind;
        NativeWindow parent;
        FileFilter filter;         // file dialogs
        std::string default_name;  // save dialog
        std::string title;         // question
        std::string text;          // question
    };

    std::optional<std::filesystem::path> open_file(NativeWindow parent,
                                                   const FileFilter& filter) override {
        calls.push_back({Kind::Open, parent, filter, {}, {}, {}});
        return next_file();
    }

    std::optional<std::filesystem::path> save_file(NativeWindow parent, const FileFilter& filter,
                                                   const std::string& default_name) override {
        calls.push_back({Kind::Save, parent, filter, default_name, {}, {}});
        return next_file();
    }

    UnsavedAnswer ask_save_changes(NativeWindow parent, const std::string& title,
                                   const std::string& text) override {
        calls.push_back({Kind::Question, parent, {}, {}, title, text});
        if (answers.empty())
            return UnsavedAnswer::Cancel;
        const UnsavedAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    // How many calls of this kind were made.
    std::size_t count(Kind kind) const {
        std::size_t n = 0;
        for (const Call& call : calls)
            n += call.kind == kind ? 1 : 0;
        return n;
    }

    std::deque<std::optional<std::filesystem::path>>
        files;                          // answers of the file dialogs; nothing = cancel
    std::deque<UnsavedAnswer> answers;  // answers of the question; none left = Cancel
    std::vector<Call> calls;

  private:
    std::optional<std::filesystem::path> next_file() {
        if (files.empty())
            return std::nullopt;
        auto file = files.front();
        files.pop_front();
        return file;
    }
};

}  // namespace lumivane
