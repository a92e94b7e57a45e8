#pragma once
// The two small dialogs that the core services ask for. Library code shows nothing itself: the
// GUI installs the hooks (core/helpers/qt gives the Qt ones) and tests install their own.
#include <functional>
#include <string>

namespace varkon::core {

using InformationHook = std::function<void(const std::string& text)>;
// Gives true and the typed text in value when the user confirmed.
using PasswordHook = std::function<bool(const std::string& caption, const std::string& prompt, std::string& value)>;
// A question with Yes and No; true for Yes.
using QuestionHook = std::function<bool(const std::string& caption, const std::string& text)>;

void SetInformationHook(InformationHook hook);
void SetPasswordHook(PasswordHook hook);
void SetQuestionHook(QuestionHook hook);

// Shows the text titled "Information"; without a hook nothing is shown.
void ShowInformation(const std::string& text);
// Asks for a password; false (value unchanged) without a hook or when cancelled.
bool PasswordQuery(const std::string& caption, const std::string& prompt, std::string& value);
// Asks a Yes/No question; without a hook the answer is No (false).
bool AskQuestion(const std::string& caption, const std::string& text);

}  // namespace varkon::core
