#pragma once
// The service's texts are UTF-8; the wide-character system calls take UTF-16.

#include <string>

std::wstring WideText(const std::string& text);
std::string Utf8Text(const std::wstring& text);
