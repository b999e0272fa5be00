// The send-file analysis and the fax panel, the fixed block on the left of the
// console screen (columns 1-41, rows 3-18) that shows the fax being handled,
// in send and in receive runs.
#pragma once
#include "shell/text.h"

// Panel positions: value column and the rows the sessions fill in.
constexpr int PanelValueColumn = 16;
constexpr int PanelRowRemoteId = 4;
constexpr int PanelRowSpeed = 5;
constexpr int PanelRowResolution = 6;
constexpr int PanelRowDimensions = 7;
constexpr int PanelRowPageNumber = 9;
constexpr int PanelRowPageSize = 10;
constexpr int PanelRowBinarySize = 11;
constexpr int PanelRowMultitasker = 13;
constexpr int PanelRowFilename = 14;
constexpr int PanelRowFormat = 15;
constexpr int PanelRowLogFile = 16;
constexpr int PanelRowConfigFile = 17;
constexpr int PanelCodingColumn = 35;

constexpr const char* ResolutionNormalText = "Normal, 98 lpi";
constexpr const char* ResolutionFineText = "High, 196 lpi ";
constexpr const char* Coding1dText = "1D-MH";
constexpr const char* Coding2dText = "2D-MR";
constexpr const char* DimensionsText = "1728 pixels/any length";

// Fills the screen with blanks in attribute 55 and draws the panel with its
// labels, "Unknown" as remote ID, the multitasker, log and configuration file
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
