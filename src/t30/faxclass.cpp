/*
 * Names a fax dialect on the screen through a table lookup.
 */
#include "t30/faxclass.h"

#include "console/console.h"

const FaxClassRow FaxClassTable[] = {
    {FaxDialect::Class1, "1 [EIA-578]"},
    {FaxDialect::Class2, "2 [Ballot TR-29.2]"},
    {FaxDialect::Class20, "2.0 [EIA-592]"},
};

void ShowClass(FaxDialect dialect)
{
    // The longest result, "Class 2 [Ballot TR-29.2]", has 24 characters, so the limit of 26 cuts
    // none.
    for (const FaxClassRow& row : FaxClassTable)
        if (row.Dialect == dialect) writeln(CutText(Text("Class ") + row.Name, 26));
}
