/*
 * Maps a fax class code to its screen name by searching one small constant table.
 */
#include "t30/faxclass.h"

#include "console/console.h"

const FaxClassRow FaxClassTable[] = {
    {1, "1 [EIA-578]"},
    {2, "2 [Ballot TR-29.2]"},
    {20, "2.0 [EIA-592]"},
};

void ShowClass(uint8_t code)
{
    for (const FaxClassRow& row : FaxClassTable)
        if (row.Code == code) writeln(CutText(Text("Class ") + row.Name, 26));
}
