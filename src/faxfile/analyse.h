// The send-file analysis and the fax panel, the fixed block on the left of the
// console screen (columns 1-41, rows 3-18) that shows the fax being handled,
// in send and in receive runs.
#pragma once
#include "base/text.h"

constexpr const char* ResolutionNormalText = "Normal, 98 lpi";
constexpr const char* ResolutionFineText = "High, 196 lpi ";
constexpr const char* Coding1dText = "1D-MH";
constexpr const char* Coding2dText = "2D-MR";
constexpr const char* DimensionsText = "1728 pixels/any length";

// Draws the panel's layout (faxpanel) and fills in "Unknown" as remote ID, the multitasker, log and configuration file
// names and the name of Settings.FaxFormat.
void ShowFaxPanel();

// A non-empty name goes on the file-name row (its last 25 characters); with
// an empty name the format's name goes on the format row.
void ShowFaxFile(char format, const Text& name);

// Send mode: opens Run.FaxFilename, recognises its format, fills the page
// table (Pages), Session.PageFlags and Settings.FaxFormat, describes the fax
// on the panel, checks the page counts and Run.StartPage, logs the first and
// last page and sets Run.LastPageSuccessfullySent to StartPage - 1. Returns
// only on success; every failure ends the run.
void AnalyseSendFile();
