// The test classes of test_msgbox; each runs its QTest cases and returns QTest's status.
#pragma once

int runMessageBoxLayoutTests(int argc, char** argv);
int runFrmMessageBoxTests(int argc, char** argv);
int runMessageBoxScreensTests(int argc, char** argv);
