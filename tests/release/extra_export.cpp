// extra_export.cpp - a fifth exported function, for a module the release must refuse
extern "C" __attribute__((visibility("default"))) int orbVantrel_trace_level(void);

int orbVantrel_trace_level(void)
{
	return 0;
}
