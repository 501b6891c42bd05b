#pragma once
// The package Tintsep's exported entries.

#include "vcl/Windows.h"

extern "C" {

// Calls Dvcmyk's Register: the designer finds it with GetProcAddress after loading the package;
// nothing in the package calls it. Lets whatever the registration raises pass.
void Tintsep_Register();

// Returns the module's handle as its SysInit unit recorded it; null until the package's units
// have been started by LoadPackage (and in a program that links the package directly).
Vcl::HINSTANCE Tintsep_HInstance();

}  // extern "C"
