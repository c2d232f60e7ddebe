// build_path.cpp - the path of this source file in the module, as an assertion message would put it
const char *vantrel_release_test_where();

const char *vantrel_release_test_where()
{
	return __FILE__;
}
