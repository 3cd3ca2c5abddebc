#pragma once
// The proxy password in the settings file: protected for the current user with
// the Data Protection API and written as one line of hexadecimal digits.
#include <string>

// Empty stays empty. Throws std::runtime_error when the system cannot protect
// it; the plain text is never returned.
std::string ProtectPassword(const std::string& plain);

// The plain password from a stored value; a value that is not protected for
// this user (typed in plain by hand, or from another user or machine) is
// taken as the password itself.
std::string UnprotectPassword(const std::string& stored);
