#pragma once
// Checking and shaping a contact's network address. The rules work on the
// address as narrow (UTF-8) text of at most 255 bytes.

#include <string>
#include <string_view>

#include "plugins/frame/service_description.h"

// The address as the rules see it.
std::string NarrowAddress(std::u16string_view address);

// "Please enter a valid address. Addresses must be in the form " + form.
std::u16string RefusalMessage(std::u16string_view form);

// Every character a letter or digit. Letters and digits of every script
// count, as they do for a Jabber user name.
bool AllAlphanumeric(std::string_view address);
bool AllDigits(std::string_view address); // 0 to 9 only

// The rules of the networks.
bool AcceptsAlphanumericOrWithAt(std::string_view address); // native, generic
bool AcceptsDigits(std::string_view address);               // ICQ
bool AcceptsWithPercent(std::string_view address);          // MSN, after shaping
bool AcceptsWithoutAt(std::string_view address);            // AIM
bool AcceptsAnything(std::string_view address);             // Yahoo!

// MSN: the first at sign becomes "%" (user@domain -> user%domain).
std::u16string ShapeMsnAddress(std::u16string_view typed);

// The common check: empty is valid, otherwise the library's rule. Copies ""
// or the refusal into message (kServiceMessageChars with terminator).
bool CheckAddress(const char16_t* address, char16_t* message);
